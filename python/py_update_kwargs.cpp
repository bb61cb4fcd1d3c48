/*
 * Implements the Python-side holder of five optional update objects, indexed by slot: technology,
 * component, model, S matrix, time stepper. Each present slot owns a strong reference, which the
 * constructor and `set_slot` take and the destructor drops unless the interpreter is finalizing.
 * Copies, per-instance views and decoded holders are built by filling a temporary array of
 * borrowed pointers, kept alive by PyRef arrays, and passing it to the constructor. The binary
 * form is a presence-mask byte (bit i for slot i) followed by each present slot's native payload.
 * The JSON form has one member per slot.
 */
#include "python/py_update_kwargs.hpp"

#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/codec/vtz_stream.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "python/module_state.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

// Indexed by slot; `read` passes each name to `validate_update_dict` so its error message names
// the attribute.
const std::array<const char*, PyUpdateKwargs::slot_count> PyUpdateKwargs::slot_names = {
    "technology_updates", "component_updates", "model_updates", "s_matrix_kwargs",
    "time_stepper_kwargs"};

namespace {

// JSON member names, in the same slot order as `slot_names`.
const std::array<const char*, PyUpdateKwargs::slot_count> json_members = {
    "technology", "component", "model", "s_matrix", "time_stepper"};

// `copy.deepcopy(object, memo)`; null with the Python error.
PyObject* deep_copy_object(PyObject* object, PyObject* memo) {
    // Copying goes through Python's `copy.deepcopy`, so `__deepcopy__` hooks and the shared memo
    // dict both apply.
    PyRef copy_module(PyImport_ImportModule("copy"));
    if (!copy_module) return nullptr;
    PyRef deepcopy(PyObject_GetAttrString(copy_module.get(), "deepcopy"));
    if (!deepcopy) return nullptr;
    return PyObject_CallFunctionObjArgs(deepcopy.get(), object, memo, nullptr);
}

// The dict of one instance: str keys always, (str, int) keys only for that index.
PyObject* instance_dict(PyObject* source, uint64_t index) {
    // Failures here are cleared and surface only as warnings, because `for_instance` calls this
    // while the caller's exception is stashed.
    PyObject* result = PyDict_New();
    if (!result) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    // A non-dict source gives an empty dict, since the loop condition fails at once.
    while (PyDict_Check(source) && PyDict_Next(source, &position, &key, &value)) {
        PyObject* target_key = nullptr;
        if (PyUnicode_Check(key)) {
            target_key = key;
        } else if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 2 &&
                   PyUnicode_Check(PyTuple_GET_ITEM(key, 0)) &&
                   PyLong_Check(PyTuple_GET_ITEM(key, 1))) {
            // With index 2, the key ('width', 2) becomes 'width' and ('width', 3) is skipped. A
            // negative or oversized int fails conversion and is skipped silently. If both 'w' and
            // ('w', 2) are present, whichever comes later in dict order wins.
            const size_t instance = PyLong_AsSize_t(PyTuple_GET_ITEM(key, 1));
            if (instance == static_cast<size_t>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                continue;
            }
            if (instance != index) continue;
            target_key = PyTuple_GET_ITEM(key, 0);
        } else {
            // Any other key type is skipped with a UserWarning; if warnings are turned into
            // errors, that error is cleared.
            if (PyErr_WarnFormat(PyExc_UserWarning, 1,
                                 "Invalid key for reference updates or kwargs dictionary: %R. "
                                 "Keys must be a string or a 2-tuple with string and integer.",
                                 key) < 0) {
                PyErr_Clear();
            }
            continue;
        }
        // Any failed insert abandons the whole dict, which returns null after a warning.
        if (PyDict_SetItem(result, target_key, value) < 0) {
            PyErr_Clear();
            if (PyErr_WarnEx(PyExc_UserWarning,
                             "Fatal error creating instance updates and kwargs dictionaries.",
                             1) < 0) {
                PyErr_Clear();
            }
            Py_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

}  // namespace

PyUpdateKwargs::PyUpdateKwargs(const std::array<PyObject*, slot_count>& objects) {
    // `Py_XNewRef` leaves a null slot null.
    for (int i = 0; i < slot_count; ++i) slots[i] = Py_XNewRef(objects[i]);
}

PyUpdateKwargs::~PyUpdateKwargs() {
    if (interpreter_finalizing) return;
    for (PyObject* object : slots) Py_XDECREF(object);
}

// The new reference is taken before the old one is released, so setting a slot to its current
// object keeps that object alive.
void PyUpdateKwargs::set_slot(int index, PyObject* object) {
    PyObject* previous = slots[index];
    slots[index] = Py_XNewRef(object);
    Py_XDECREF(previous);
}

std::shared_ptr<ostra::UpdateKwargs> PyUpdateKwargs::copy(bool deep, ostra::DeepCopyMemo& memo) {
    // A shallow copy shares the five objects, and the new holder takes its own references to them.
    if (!deep) return std::make_shared<PyUpdateKwargs>(slots);
    PyRef own_memo;
    // The memo's `host_memo`, when set, is used as the Python memo dict. Otherwise a fresh dict is
    // used, so an object shared by several slots is still copied once within this call.
    PyObject* python_memo = reinterpret_cast<PyObject*>(memo.host_memo);
    if (!python_memo) {
        own_memo.reset(PyDict_New());
        if (!own_memo) return nullptr;
        python_memo = own_memo.get();
    }
    std::array<PyRef, slot_count> copies;
    std::array<PyObject*, slot_count> objects{};
    for (int i = 0; i < slot_count; ++i) {
        if (!slots[i]) continue;
        copies[i].reset(deep_copy_object(slots[i], python_memo));
        // The copy also stops if an error is pending, even when a result was returned.
        if (!copies[i] || PyErr_Occurred()) return nullptr;
        objects[i] = copies[i].get();
    }
    return std::make_shared<PyUpdateKwargs>(objects);
}

bool PyUpdateKwargs::equals(const std::shared_ptr<ostra::UpdateKwargs>& other) {
    auto* holder = dynamic_cast<PyUpdateKwargs*>(other.get());
    if (!holder) return false;
    for (int i = 0; i < slot_count; ++i) {
        PyObject* a = slots[i];
        PyObject* b = holder->slots[i];
        // Slots are compared pairwise: both absent counts as equal, one absent as unequal, and a
        // comparison error as unequal.
        if (!a && !b) continue;
        if (!a || !b) return false;
        const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
        if (equal < 0) PyErr_Clear();
        if (equal != 1) return false;
    }
    return true;
}

std::shared_ptr<ostra::UpdateKwargs> PyUpdateKwargs::for_instance(uint64_t index) {
    // An exception pending before the call is the caller's: it stays, and the dictionaries are
    // built without it, their own failures dropped.
    PyRef pending(PyErr_GetRaisedException());
    std::array<PyRef, slot_count> dicts;
    std::array<PyObject*, slot_count> objects{};
    for (int i = 0; i < slot_count; ++i) {
        if (!slots[i]) continue;
        // A slot whose dict could not be built becomes absent in the result.
        dicts[i].reset(instance_dict(slots[i], index));
        objects[i] = dicts[i].get();
    }
    // Any error left by building the dicts is cleared before the stashed exception is restored.
    PyErr_Clear();
    auto instance = std::make_shared<PyUpdateKwargs>(objects);
    PyErr_SetRaisedException(pending.release());
    return instance;
}

bool PyUpdateKwargs::write(std::ostream& out, ostra::VtzStream& stream,
                           ostra::ErrorHandler& error) {
    uint8_t flags = 0;
    for (int i = 0; i < slot_count; ++i)
        if (slots[i]) flags |= static_cast<uint8_t>(1u << i);
    // For example, technology and model present give bits 0 and 2, so the byte is 0b00101 = 5.
    out.put(static_cast<char>(flags));
    for (PyObject* object : slots) {
        if (!object) continue;
        PyNative value(object);
        if (!value.write_payload(out, stream, error)) return false;
    }
    return true;
}

std::shared_ptr<ostra::UpdateKwargs> PyUpdateKwargs::read(ostra::VtzStream& stream,
                                                          ostra::ErrorHandler& error) {
    if (!stream.io) return nullptr;
    // `get` returns the byte as 0..255, or eof on a short stream.
    const int flags = stream.io->get();
    if (flags == std::char_traits<char>::eof()) return nullptr;
    std::array<PyRef, slot_count> values;
    std::array<PyObject*, slot_count> objects{};
    for (int i = 0; i < slot_count; ++i) {
        if (!(flags & (1 << i))) continue;
        auto native = PyNative(nullptr).read_payload(stream, error);
        if (!native || !dynamic_cast<PyNative*>(native.get())) return nullptr;
        PyObject* value = base_python_object(native, false);
        if (!value) return nullptr;
        // An empty dict leaves the slot absent without an error; a non-dict raises TypeError
        // naming the slot's attribute.
        values[i].reset(validate_update_dict(value, slot_names[i]));
        if (PyErr_Occurred()) return nullptr;
        objects[i] = values[i].get();
    }
    return std::make_shared<PyUpdateKwargs>(objects);
}

bool PyUpdateKwargs::to_json(nlohmann::json& out, ostra::Store& store, ostra::ErrorHandler& error) {
    nlohmann::json result = nlohmann::json::object();
    for (int i = 0; i < slot_count; ++i) {
        nlohmann::json value;
        if (slots[i]) {
            PyNative holder(slots[i]);
            if (!holder.value_to_json(value, store, error)) return false;
        }
        // Absent slots are written as JSON null, so all five members are always present in the
        // output.
        result[json_members[i]] = std::move(value);
    }
    out = std::move(result);
    return true;
}

std::shared_ptr<ostra::UpdateKwargs> PyUpdateKwargs::from_json(const nlohmann::json& value,
                                                               ostra::Store& store,
                                                               ostra::ErrorHandler& error) {
    std::array<PyRef, slot_count> values;
    std::array<PyObject*, slot_count> objects{};
    for (int i = 0; i < slot_count; ++i) {
        // Documents written before the time-stepper slot existed lack it.
        if (i == slot_count - 1 && !value.contains(json_members[i])) break;
        const nlohmann::json& member = value.at(json_members[i]);
        // Null members stay absent. Other values are not checked to be non-empty dicts here,
        // unlike in `read`.
        if (member.is_null()) continue;
        auto native = PyNative(nullptr).value_from_json(member, store, error);
        if (!native) return nullptr;
        // The result is adopted by `values[i]` without an extra increment.
        PyObject* object = base_python_object(native, true);
        if (!object) return nullptr;
        values[i].reset(object);
        objects[i] = object;
    }
    return std::make_shared<PyUpdateKwargs>(objects);
}

std::shared_ptr<PyUpdateKwargs> make_py_update_kwargs(PyObject* technology, PyObject* component,
                                                      PyObject* model, PyObject* s_matrix,
                                                      PyObject* time_stepper) {
    return std::make_shared<PyUpdateKwargs>(
        std::array<PyObject*, PyUpdateKwargs::slot_count>{technology, component, model, s_matrix,
                                                          time_stepper});
}

PyObject* validate_update_dict(PyObject* object, const char* name) {
    if (!object || !PyDict_Check(object)) {
        PyErr_Format(PyExc_TypeError, "Value assigned to '%s' must be a dictionary.", name);
        return nullptr;
    }
    // An empty dict is treated as absence, and callers tell this case from failure by
    // `PyErr_Occurred`.
    if (PyDict_GET_SIZE(object) == 0) return nullptr;
    return Py_NewRef(object);
}

}  // namespace veltrane
