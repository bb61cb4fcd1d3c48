/*
 * Implements the Python-side rebuild data of a parametric object as three optional owned
 * references: a function-name str, a kwargs dict and a list of random variables. The constructor
 * and setters all go through `replace`. `copy`, `read` and `from_json` each build a new holder
 * through `make_py_parametric_data`. `write` emits a flag byte naming the present parts, then the
 * function as a length-prefixed string, then each present Python part as a native payload, and
 * `read` consumes them in the same order. `to_json` and `from_json` use an object with `function`,
 * `kwargs` and `random_variables` members.
 */
#include "python/py_parametric_data.hpp"

#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "core/codec/object_bytes.hpp"
#include "core/codec/records.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "python/deepcopy_context.hpp"
#include "python/module_state.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/py_value_kinds.hpp"
#include "python/random_variable_object.hpp"

namespace veltrane {

namespace {

// Bits of the leading byte written by `write` and tested by `read`; for example, a function plus
// random variables without kwargs gives 0x01 | 0x04 = 0x05.
constexpr uint8_t has_function = 0x01;
constexpr uint8_t has_kwargs = 0x02;
constexpr uint8_t has_random_variables = 0x04;

// The new value is increfed before the old one is released, so assigning a slot its own object
// never drops it to zero in between. The old reference is left unreleased while
// `interpreter_finalizing` is set.
void replace(PyObject*& slot, PyObject* value) {
    Py_XINCREF(value);
    PyObject* old = std::exchange(slot, value);
    if (!interpreter_finalizing) Py_XDECREF(old);
}

// Python `==` with any error cleared (counting as unequal); both absent is equal.
bool python_equal(PyObject* a, PyObject* b) {
    if (!a || !b) return a == b;
    // A result of -1 means `__eq__` or its truth test raised; the error is cleared so equality
    // checks never leave an exception set.
    int result = PyObject_RichCompareBool(a, b, Py_EQ);
    if (result < 0) {
        PyErr_Clear();
        return false;
    }
    return result == 1;
}

// The object-store bytes of a value held in a temporary PyNative; false with the error pending.
bool value_bytes(PyObject* value, std::string& bytes) {
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::Native> native = make_py_native(value);
    bytes = ostra::to_bytes(native, false, false, error);
    // Either the handler or a Python exception can signal the failure, and both are handled alike.
    // The Python error is cleared here, so a false result leaves no exception set, and the local
    // handler is discarded.
    if (error.failed() || PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Keyword dicts compare by their stored bytes, so the insertion order counts.
bool kwargs_equal(PyObject* a, PyObject* b) {
    if (!a || !b) return a == b;
    std::string bytes_a, bytes_b;
    // Byte comparison is tried first; if either side cannot be encoded, comparison falls through
    // to the structural path below.
    if (value_bytes(a, bytes_a) && value_bytes(b, bytes_b)) return bytes_a == bytes_b;
    // A value without a stored form: compare the entries in order instead.
    if (!PyDict_Check(a) || !PyDict_Check(b)) return python_equal(a, b);
    // `PyDict_Items` lists (key, value) tuples in insertion order, and list equality compares them
    // position by position. So {'a': 1, 'b': 2} and {'b': 2, 'a': 1} are unequal here, although
    // Python dict `==` would call them equal.
    PyRef items_a(PyDict_Items(a)), items_b(PyDict_Items(b));
    if (!items_a || !items_b) {
        PyErr_Clear();
        return false;
    }
    return python_equal(items_a.get(), items_b.get());
}

// A new list of the items of an iterable; None and an empty iterable give null without an error.
PyObject* random_variables_list(PyObject* value) {
    if (!value || value == Py_None) return nullptr;
    PyRef list(PySequence_List(value));
    if (!list) {
        // Only a TypeError (a non-iterable value) is replaced with the RandomVariable message; any
        // other error raised during iteration stays as it was.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_SetString(PyExc_TypeError,
                            "Value assigned to 'random_variables' must be an iterable of "
                            "RandomVariable instances.");
        }
        return nullptr;
    }
    // An empty list is dropped so that absence is stored as null. No error is set, so callers tell
    // this case from failure only through `PyErr_Occurred`.
    if (PyList_GET_SIZE(list.get()) == 0) return nullptr;
    return list.release();
}

// A str from UTF-8 text; null with the Python error.
PyObject* text_to_str(const std::string& text) {
    // Invalid UTF-8 leaves a UnicodeDecodeError set.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

}  // namespace

// The members start null, so `replace` here only takes the three new references.
PyParametricData::PyParametricData(PyObject* function, PyObject* kwargs,
                                   PyObject* random_variables) {
    replace(function_, function);
    replace(kwargs_, kwargs);
    replace(random_variables_, random_variables);
}

PyParametricData::~PyParametricData() {
    // While the interpreter is finalizing, the three references are left unreleased.
    if (interpreter_finalizing) return;
    Py_XDECREF(function_);
    Py_XDECREF(kwargs_);
    Py_XDECREF(random_variables_);
}

void PyParametricData::set_function(PyObject* function) { replace(function_, function); }
void PyParametricData::set_kwargs(PyObject* kwargs) { replace(kwargs_, kwargs); }
void PyParametricData::set_random_variables(PyObject* random_variables) {
    replace(random_variables_, random_variables);
}

std::string PyParametricData::function_name() const {
    if (!function_ || !PyUnicode_Check(function_)) return {};
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(function_, &size);
    // An encoding failure, such as a lone surrogate, is cleared so the name query never raises;
    // the result is then empty text.
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return std::string(text, static_cast<size_t>(size));
}

std::shared_ptr<ostra::ParametricData> PyParametricData::copy(bool deep,
                                                              ostra::DeepCopyMemo& memo) {
    // A shallow copy shares the same three Python objects, and the new holder takes its own
    // references to them.
    if (!deep) return make_py_parametric_data(function_, kwargs_, random_variables_);
    // A deep copy still shares the function str; only kwargs and random variables are copied
    // through `deepcopy_with_context`, with the caller's memo passed along. If either copy fails,
    // the whole copy returns null.
    PyRef kwargs, random_variables;
    if (kwargs_) {
        kwargs = PyRef(deepcopy_with_context(kwargs_, memo));
        if (!kwargs) return nullptr;
    }
    if (random_variables_) {
        random_variables = PyRef(deepcopy_with_context(random_variables_, memo));
        if (!random_variables) return nullptr;
    }
    return make_py_parametric_data(function_, kwargs.get(), random_variables.get());
}

bool PyParametricData::equals(const std::shared_ptr<ostra::ParametricData>& other,
                              ostra::ErrorHandler&) {
    // Only another PyParametricData can be equal; any other ParametricData implementation compares
    // unequal.
    auto* data = dynamic_cast<PyParametricData*>(other.get());
    if (!data) return false;
    if (data == this) return true;
    // The function and the random variables use Python `==`, while kwargs use the order-sensitive
    // byte comparison.
    return python_equal(function_, data->function_) && kwargs_equal(kwargs_, data->kwargs_) &&
           python_equal(random_variables_, data->random_variables_);
}

bool PyParametricData::write(std::ostream& out, ostra::VtzStream& stream,
                             ostra::ErrorHandler& error) {
    uint8_t flags = (function_ ? has_function : 0) | (kwargs_ ? has_kwargs : 0) |
                    (random_variables_ ? has_random_variables : 0);
    ostra::write_u8(out, flags);
    if (function_) {
        Py_ssize_t size = 0;
        // A non-str function gives null text and then a TypeError. The flag byte has already been
        // written at this point, so a false return leaves the output partly written.
        const char* text = PyUnicode_Check(function_)
                               ? PyUnicode_AsUTF8AndSize(function_, &size)
                               : nullptr;
        if (!text) {
            // An encoding error raised by the conversion is kept rather than replaced by the
            // TypeError.
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "'parametric_function' must be a string or None.");
            return false;
        }
        ostra::write_length_prefixed_string(out, std::string_view(text, static_cast<size_t>(size)));
    }
    // Kwargs are written first and random variables second, each as a native payload, matching the
    // order in which `read` consumes them.
    if (kwargs_ && !make_py_native(kwargs_)->write_payload(out, stream, error)) return false;
    if (random_variables_ &&
        !make_py_native(random_variables_)->write_payload(out, stream, error))
        return false;
    return true;
}

std::shared_ptr<ostra::ParametricData> PyParametricData::read(ostra::VtzStream& stream,
                                                              ostra::ErrorHandler& error) {
    uint8_t flags = ostra::read_u8(stream);
    PyRef function, kwargs, random_variables;
    if (flags & has_function) {
        std::string text = ostra::read_length_prefixed_string(stream);
        if (stream.io->fail()) return nullptr;  // the owner's reader reports it
        function = PyRef(text_to_str(text));
        if (!function) {
            detail::raise_corrupted_value();  // not UTF-8 text
            return nullptr;
        }
    }
    // A single empty native serves as the reader for both payloads.
    auto prototype = make_py_native(nullptr);
    if (flags & has_kwargs) {
        auto native = prototype->read_payload(stream, error);
        if (!native) return nullptr;
        PyObject* value = base_python_object(native, false);
        if (!value) return nullptr;
        // A decoded None leaves kwargs absent, and a dict is held with a new reference from
        // `PyRef::borrow`. Any other type raises TypeError.
        if (PyDict_Check(value)) {
            kwargs = PyRef::borrow(value);
        } else if (value != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "Value assigned to 'parametric_kwargs' must be a dictionary.");
            return nullptr;
        }
    }
    if (flags & has_random_variables) {
        auto native = prototype->read_payload(stream, error);
        if (!native) return nullptr;
        PyObject* value = base_python_object(native, false);
        if (!value) return nullptr;
        // `random_variables_list` returns null both for None or empty input (with no error) and
        // for failure (with an error). The `PyErr_Occurred` check below is what tells these two
        // cases apart.
        random_variables = PyRef(random_variables_list(value));
        if (PyErr_Occurred()) return nullptr;
    }
    return make_py_parametric_data(function.get(), kwargs.get(), random_variables.get());
}

bool PyParametricData::to_json(nlohmann::json& out, ostra::Store& store,
                               ostra::ErrorHandler& error) {
    // An absent or non-str function becomes JSON null.
    nlohmann::json function = nullptr;
    if (function_ && PyUnicode_Check(function_)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(function_, &size);
        if (!text) return false;
        function = std::string(text, static_cast<size_t>(size));
    }
    // Kwargs become an array of [name, value] pairs in dict order rather than a JSON object, so
    // insertion order survives. For example, {'w': 0.5} becomes [["w", <json of 0.5>]].
    nlohmann::json kwargs = nlohmann::json::array();
    if (kwargs_ && PyDict_Check(kwargs_)) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs_, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "'parametric_kwargs' keys must be str.");
                return false;
            }
            Py_ssize_t size = 0;
            const char* name = PyUnicode_AsUTF8AndSize(key, &size);
            if (!name) return false;
            nlohmann::json item;
            PyRef held = PyRef::borrow(value);  // the dict may change under the writer
            if (!make_py_native(held.get())->value_to_json(item, store, error)) return false;
            kwargs.push_back(
                nlohmann::json::array({std::string(name, static_cast<size_t>(size)), item}));
        }
    }
    nlohmann::json random_variables = nlohmann::json::array();
    // An absent or non-sequence `random_variables_` is written as an empty array.
    if (random_variables_ && PySequence_Check(random_variables_)) {
        Py_ssize_t count = PySequence_Size(random_variables_);
        if (count < 0) return false;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyRef item(PySequence_GetItem(random_variables_, i));
            if (!item) return false;
            // Each item must convert to a PyRandomVariable; otherwise a TypeError is raised.
            std::shared_ptr<PyRandomVariable> variable = random_variable_from_python(item.get());
            if (!variable) {
                PyErr_SetString(PyExc_TypeError,
                                "'random_variables' items must be RandomVariable instances.");
                return false;
            }
            nlohmann::json entry;
            ostra::RandomVariable::to_json(entry, store, variable, error);
            // `RandomVariable::to_json` returns no status that is checked here, so failure is
            // detected through a pending Python error or the handler.
            if (PyErr_Occurred() || error.failed()) return false;
            random_variables.push_back(std::move(entry));
        }
    }
    // `out` is assigned only after every part has succeeded, so a false return leaves it
    // untouched.
    out = nlohmann::json::object();
    out["function"] = std::move(function);
    out["kwargs"] = std::move(kwargs);
    out["random_variables"] = std::move(random_variables);
    return true;
}

std::shared_ptr<ostra::ParametricData> PyParametricData::from_json(const nlohmann::json& value,
                                                                   ostra::Store& store,
                                                                   ostra::ErrorHandler& error) {
    // All three members must be present; `at` throws a json exception if one is missing.
    const nlohmann::json& function_value = value.at("function");
    const nlohmann::json& kwargs_value = value.at("kwargs");
    const nlohmann::json& random_value = value.at("random_variables");
    PyRef function, kwargs, random_variables;
    // Any non-string function value, such as null, leaves the function absent.
    if (function_value.is_string()) {
        function = PyRef(text_to_str(function_value.get_ref<const std::string&>()));
        if (!function) return nullptr;
    }
    // Null or empty kwargs stay absent, matching the empty array that `to_json` writes. Each entry
    // is a [name, value] pair, inserted into the dict in array order.
    if (!kwargs_value.is_null() && !kwargs_value.empty()) {
        kwargs = PyRef(PyDict_New());
        if (!kwargs) return nullptr;
        auto prototype = make_py_native(nullptr);
        for (const auto& pair : kwargs_value) {
            const std::string& name = pair.at(0).get_ref<const std::string&>();
            auto native = prototype->value_from_json(pair.at(1), store, error);
            if (!native) return nullptr;
            PyObject* item = base_python_object(native, false);
            if (!item) return nullptr;
            PyRef key(text_to_str(name));
            if (!key || PyDict_SetItem(kwargs.get(), key.get(), item) < 0) return nullptr;
        }
    }
    if (!random_value.is_null() && !random_value.empty()) {
        // A non-empty value that is not an array returns null, and this function sets no Python
        // error for it.
        if (!random_value.is_array()) return nullptr;
        // The list is pre-sized to the entry count, and `PyList_SET_ITEM` steals each `item`. An
        // early return leaves the remaining slots NULL, which list deallocation tolerates.
        random_variables = PyRef(PyList_New(static_cast<Py_ssize_t>(random_value.size())));
        if (!random_variables) return nullptr;
        Py_ssize_t index = 0;
        for (const auto& entry : random_value) {
            // An entry that does not decode to the Python-side variable type makes the cast null,
            // and the whole read fails.
            auto variable = std::dynamic_pointer_cast<PyRandomVariable>(
                ostra::RandomVariable::from_json(store, entry, error));
            if (!variable) return nullptr;
            PyObject* item = random_variable_to_python(variable);
            if (!item) return nullptr;
            PyList_SET_ITEM(random_variables.get(), index++, item);
        }
    }
    return make_py_parametric_data(function.get(), kwargs.get(), random_variables.get());
}

// The constructor takes its own references, so callers keep theirs.
std::shared_ptr<PyParametricData> make_py_parametric_data(PyObject* function, PyObject* kwargs,
                                                          PyObject* random_variables) {
    return std::make_shared<PyParametricData>(function, kwargs, random_variables);
}

}  // namespace veltrane
