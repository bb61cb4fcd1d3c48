/*
 * Wraps a Python Fathom base model object as a core Medium. FathomBaseModel holds a strong
 * reference to that object and lazily caches a byte serialization obtained through package helper
 * functions. Equality, hashing, and JSON and CBOR conversion all work from those bytes: bytes
 * beginning with two null bytes carry JSON text, and other bytes travel as base64 strings. Free
 * functions turn Python arguments into Media with optical and electrical slots and back again,
 * reaching the wrapped object through fathom_object.
 */
#include "python/fathom_base_model.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/deep_copy_memo.hpp"
#include "core/text_utilities.hpp"
#include "python/converters.hpp"
#include "python/deepcopy_context.hpp"
#include "python/fathom_module.hpp"
#include "python/module_state.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

// Two leading null bytes mark a serialization whose remainder is JSON text; value_from_json builds
// such bytes and value_to_json recognises them.
bool has_json_prefix(const std::string& bytes) {
    return bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] == '\0';
}

// A medium rebuilt by `_fathom_from_bytes`; the bytes are kept when `keep` is set.
std::shared_ptr<ostra::Medium> medium_from_bytes(const std::string& bytes, bool keep) {
    // The helpers are imported on first use. When keep is false, the new model starts with no
    // cached bytes, and ensure_bytes recomputes them from the rebuilt object when they are needed.
    if (!package_helpers.fathom_from_bytes && !import_package_helpers()) return nullptr;
    PyRef data(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!data) return nullptr;
    PyRef object(PyObject_CallOneArg(package_helpers.fathom_from_bytes, data.get()));
    if (!object || PyErr_Occurred()) return nullptr;
    return std::make_shared<FathomBaseModel>(object.get(), keep ? bytes : std::string());
}

}  // namespace

// Takes its own reference, so the caller keeps ownership of its argument. A null object is
// accepted and later reported as missing by object() and ensure_bytes.
FathomBaseModel::FathomBaseModel(PyObject* object, std::string bytes) : bytes_(std::move(bytes)) {
    Py_XINCREF(object);
    owner = reinterpret_cast<struct _object*>(object);
}

FathomBaseModel::~FathomBaseModel() {
    // After interpreter exit has begun the reference is left alone (static holders such as the
    // prototype are destroyed after the interpreter).
    if (!interpreter_finalizing) Py_XDECREF(reinterpret_cast<PyObject*>(owner));
    owner = nullptr;
}

// With new_reference false, the pointer is borrowed and stays valid only while this model holds
// it.
PyObject* FathomBaseModel::object(bool new_reference) const {
    PyObject* wrapped = reinterpret_cast<PyObject*>(owner);
    if (!wrapped) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
        return nullptr;
    }
    if (new_reference) Py_INCREF(wrapped);
    return wrapped;
}

// The serialization is computed once through fathom_to_bytes and cached. An empty result counts as
// failure, so a non-empty cache always means the work is done.
bool FathomBaseModel::ensure_bytes() {
    if (!bytes_.empty()) return true;
    if (!package_helpers.fathom_to_bytes && !import_package_helpers()) return false;
    PyObject* wrapped = reinterpret_cast<PyObject*>(owner);
    if (!wrapped) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid fathom base model: no object.");
        return false;
    }
    PyRef result(PyObject_CallOneArg(package_helpers.fathom_to_bytes, wrapped));
    if (!result || PyErr_Occurred()) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(result.get(), &data, &size) < 0) return false;
    bytes_.assign(data, static_cast<size_t>(size));
    if (bytes_.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid fathom base model: empty serialization.");
        return false;
    }
    return true;
}

// The flag is ignored. Failures return a placeholder text instead of raising, but a Python error
// may be left set.
std::string FathomBaseModel::to_string(bool) const {
    PyObject* wrapped = reinterpret_cast<PyObject*>(owner);
    if (!wrapped) return "<null>";
    if (!package_helpers.fathom_to_str && !import_package_helpers()) return "<unprintable>";
    PyRef text(PyObject_CallOneArg(package_helpers.fathom_to_str, wrapped));
    if (!text) return "<unprintable>";
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(text.get()) ? PyUnicode_AsUTF8AndSize(text.get(), &size)
                                                   : nullptr;
    if (!utf8) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "'_fathom_to_str' must return a str.");
        return "<unprintable>";
    }
    return std::string(utf8, static_cast<size_t>(size));
}

// Returns null without setting a Python error when the object has no copy method. The new model
// receives this model's cached bytes, so the copy compares and hashes by this model's
// serialization.
std::shared_ptr<ostra::Medium> FathomBaseModel::copy(bool deep) {
    PyObject* wrapped = reinterpret_cast<PyObject*>(owner);
    if (!wrapped || !PyObject_HasAttrString(wrapped, "copy")) return nullptr;
    PyRef result(PyObject_CallMethod(wrapped, "copy", "O", deep ? Py_True : Py_False));
    if (!result || PyErr_Occurred()) return nullptr;
    if (!ensure_bytes()) return nullptr;
    return std::make_shared<FathomBaseModel>(result.get(), bytes_);
}

// Without a host memo this is copy(true). With one, deepcopy_with_context copies the object using
// the memo, and the copy again receives this model's cached bytes.
std::shared_ptr<ostra::Medium> FathomBaseModel::deep_copy(ostra::DeepCopyMemo& memo) {
    if (!memo.host_memo) return copy(true);
    PyObject* wrapped = reinterpret_cast<PyObject*>(owner);
    if (!wrapped) return nullptr;
    PyRef result(deepcopy_with_context(wrapped, memo));
    if (!result || !ensure_bytes()) return nullptr;
    return std::make_shared<FathomBaseModel>(result.get(), bytes_);
}

// A Medium of another type is never equal, and the same model is equal without serializing.
// Otherwise the two serializations are compared byte for byte, and a failed serialization makes
// the result false.
bool FathomBaseModel::equals(const std::shared_ptr<ostra::Medium>& other) {
    auto* model = dynamic_cast<FathomBaseModel*>(other.get());
    if (!model) return false;
    if (model == this) return true;
    if (!ensure_bytes() || !model->ensure_bytes()) return false;
    return bytes_ == model->bytes_;
}

// Mixes each byte of the serialization, in order, into a 64-bit value; when serialization fails
// the hash is 0.
uint64_t FathomBaseModel::hash() {
    if (!ensure_bytes()) return 0;
    uint64_t h = 0;
    for (unsigned char b : bytes_) h ^= (h << 6) + (h >> 2) + 0x517cc1b727220a95ULL + b;
    return h;
}

// JSON-marked bytes are parsed, after their two marker bytes, into structured JSON; any other
// bytes become one base64 string. A parse exception is turned into a Python RuntimeError.
bool FathomBaseModel::value_to_json(nlohmann::json& out) {
    if (!ensure_bytes() || PyErr_Occurred()) return false;
    if (!has_json_prefix(bytes_)) {
        out = ostra::base64_encode(bytes_);
        return true;
    }
    try {
        out = nlohmann::json::parse(bytes_.begin() + 2, bytes_.end());
    } catch (const std::exception& e) {
        set_core_error(PyExc_RuntimeError, e.what());
        return false;
    }
    return true;
}

// The inverse of value_to_json. A string is base64-decoded and kept as the cache; decoding
// non-empty text to nothing counts as invalid. Any other JSON is dumped compactly, with invalid
// UTF-8 ignored, and prefixed with two null bytes. Those bytes go to fathom_from_bytes but are not
// kept, so the cache is filled later from the rebuilt object.
std::shared_ptr<ostra::Medium> FathomBaseModel::value_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::string bytes = ostra::base64_decode(text);
        if (bytes.empty() && !text.empty()) {
            PyErr_SetString(PyExc_RuntimeError, "Invalid base64 data of a fathom base model.");
            return nullptr;
        }
        return medium_from_bytes(bytes, true);
    }
    std::string text;
    try {
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
    } catch (const std::exception& e) {
        set_core_error(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return medium_from_bytes(std::string(2, '\0') + text, false);
}

// Fails when the serialization cannot be produced; a successful ensure_bytes already guarantees
// that the output is non-empty.
bool FathomBaseModel::to_bytes(std::string& out) {
    if (!ensure_bytes()) return false;
    out = bytes_;
    return !out.empty();
}

std::shared_ptr<ostra::Medium> FathomBaseModel::from_bytes(const std::string& bytes) {
    return medium_from_bytes(bytes, true);
}

// The CBOR is decoded strictly, with exceptions enabled and tagged items rejected, and the result
// is then handled like any other JSON value.
std::shared_ptr<ostra::Medium> FathomBaseModel::from_cbor(const std::string& bytes) {
    nlohmann::json value;
    try {
        value = nlohmann::json::from_cbor(bytes, true, true,
                                          nlohmann::json::cbor_tag_handler_t::error);
    } catch (const std::exception& e) {
        set_core_error(PyExc_RuntimeError, e.what());
        return nullptr;
    }
    return value_from_json(value);
}

// Starts with an empty cache, so serialization waits until the first ensure_bytes call.
std::shared_ptr<FathomBaseModel> make_fathom_medium(PyObject* object) {
    return std::make_shared<FathomBaseModel>(object, std::string());
}

std::shared_ptr<FathomBaseModel> as_fathom_base_model(const std::shared_ptr<ostra::Medium>& medium) {
    return std::dynamic_pointer_cast<FathomBaseModel>(medium);
}

PyObject* fathom_object(const std::shared_ptr<ostra::Medium>& medium, bool new_reference) {
    auto* model = dynamic_cast<FathomBaseModel*>(medium.get());
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base model.");
        return nullptr;
    }
    return model->object(new_reference);
}

// A single base model fills only the optical slot, while a dict fills the optical and electrical
// slots by key. Unknown keys raise a RuntimeWarning and are skipped; if warnings are errors, empty
// Media comes back with that error set. The return value is Media in every case, so callers detect
// failure through PyErr_Occurred.
ostra::Media parse_media(PyObject* object, const char* name, bool required) {
    ostra::Media media;
    if (is_none_argument(object, name, required)) return media;
    int instance = PyObject_IsInstance(object, fathom_module.base_model);
    if (instance < 0) return media;
    if (instance) {
        media.optical = make_fathom_medium(object);
        return media;
    }
    if (!PyDict_Check(object)) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%s' is expected to be a Fathom base model or a dictionary.", name);
        return media;
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // PyDict_Next yields borrowed keys and values, and dict keys are unique, so each slot is
    // assigned at most once.
    while (PyDict_Next(object, &position, &key, &value)) {
        std::shared_ptr<ostra::Medium>* slot = nullptr;
        if (PyUnicode_Check(key)) {
            if (PyUnicode_CompareWithASCIIString(key, "optical") == 0) slot = &media.optical;
            if (PyUnicode_CompareWithASCIIString(key, "electrical") == 0) slot = &media.electrical;
        }
        if (!slot) {
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "Key %R in '%s' is invalid and will be ignored. Valid keys are "
                                 "'optical' and 'electrical' only.",
                                 key, name) < 0) {
                return ostra::Media();
            }
            continue;
        }
        instance = PyObject_IsInstance(value, fathom_module.base_model);
        if (instance < 0) return ostra::Media();
        if (!instance) {
            PyErr_Format(PyExc_TypeError,
                         "Dictionary value '%s[%R]' is expected to be a Fathom base model.", name,
                         key);
            return ostra::Media();
        }
        *slot = make_fathom_medium(value);
    }
    return media;
}

// Only 'optical' and 'electrical' are accepted. A missing medium, a medium that is not a Fathom
// model and a failed lookup all end in the same RuntimeError, with any earlier error cleared
// first.
PyObject* media_member_to_python(const ostra::Media& media, const char* classification) {
    const std::string text = classification;
    if (text != "optical" && text != "electrical") {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    auto medium = media.get(text == "optical" ? ostra::Media::optical_classification
                                              : ostra::Media::electrical_classification);
    if (medium && as_fathom_base_model(medium)) {
        PyObject* object = fathom_object(medium, true);
        if (object) return object;
        PyErr_Clear();
    }
    PyErr_Format(PyExc_RuntimeError, "Medium for classification '%s' is not available.",
                 classification);
    return nullptr;
}

// A lone optical medium is returned as the model itself. Otherwise a dict holds whichever slots
// are set, so empty Media gives an empty dict. Borrowed objects are enough here because
// PyDict_SetItemString takes its own reference.
PyObject* media_to_python(const ostra::Media& media) {
    if (media.optical && !media.electrical) return fathom_object(media.optical, true);
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (auto [key, medium] : {std::pair{"optical", &media.optical},
                               std::pair{"electrical", &media.electrical}}) {
        if (!*medium) continue;
        PyObject* object = fathom_object(*medium, false);
        if (!object || PyDict_SetItemString(dict.get(), key, object) < 0) return nullptr;
    }
    return dict.release();
}

}  // namespace veltrane
