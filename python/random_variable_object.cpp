/*
 * Backs the Python `RandomVariable` type with a `PyRandomVariable` core holding Python references
 * for the name, parent, distribution specification and current value. The constructor validates
 * its keywords through `build_variable` and picks one of four variants. Fixed keeps the value
 * itself; normal, uniform and discrete keep a tuple specification from which `set_by_cdf` derives
 * `value`. Binary and JSON forms store the variant, the UTF-8 name and the stored value through
 * the configured native prototype; the parent is not stored. Copies, comparison, repr and getters
 * read the same fields, and every reference swap goes through `replace`.
 */
#include "python/random_variable_object.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "core/special_functions.hpp"
#include "python/method_cast.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/py_model.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Both tables are indexed by the variant's numeric value (in `get_type`, `__str__` and the JSON
// form), and `value_from_json` maps names back by position.
constexpr const char* variant_types[] = {"fixed", "normal", "uniform", "discrete"};
constexpr const char* variant_names[] = {"Fixed", "Normal", "Uniform", "Discrete"};

bool valid_variant(RandomVariableVariant variant) {
    // Guards the table lookups: a variant read from stored bytes can be any byte value, e.g. 7,
    // which fails here.
    return static_cast<uint32_t>(variant) <= 3;
}

// Allowed parents are None or an instance, subclasses included, of the component, technology or
// model types.
bool is_parent_object(PyObject* object) {
    return object == Py_None || PyObject_TypeCheck(object, &component_type) ||
           PyObject_TypeCheck(object, &technology_type) || PyObject_TypeCheck(object, &model_type);
}

// Python `==` with any error cleared (counting as unequal); both absent is equal.
bool python_equal(PyObject* a, PyObject* b) {
    if (!a || !b) return a == b;
    // Compares with `==`, not identity, so equal but distinct names or tuples count as the same.
    int result = PyObject_RichCompareBool(a, b, Py_EQ);
    if (result < 0) {
        PyErr_Clear();
        return false;
    }
    return result == 1;
}

// Parents are not compared: variables with equal variant, name, specification and value are equal
// whatever their owners.
bool variables_equal(const PyRandomVariable& a, const PyRandomVariable& b) {
    return a.variant == b.variant && python_equal(a.name, b.name) &&
           python_equal(a.specification, b.specification) && python_equal(a.value, b.value);
}

// The value (fixed variant) or the variable's distribution specification (other variants):
// what the stored forms hold.
PyObject* stored_value(const PyRandomVariable& variable) {
    PyObject* held = variable.variant == RandomVariableVariant::fixed ? variable.value
                                                                      : variable.specification;
    // A missing reference is written as None, so every stored form has a value.
    return held ? held : Py_None;
}

void set_stored_value(PyRandomVariable& variable, PyObject* held) {
    // Reading back puts the value where `stored_value` took it from, so the variant must already
    // be set.
    if (variable.variant == RandomVariableVariant::fixed)
        PyRandomVariable::replace(variable.value, held);
    else
        PyRandomVariable::replace(variable.specification, held);
}

// `ok` separates an absent name (empty text, true) from one that cannot be encoded, e.g. a lone
// surrogate (false with the Python error pending).
std::string utf8_name(const PyRandomVariable& variable, bool& ok) {
    ok = true;
    if (!variable.name) return {};
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(variable.name, &size);
    if (!text) {
        ok = false;
        return {};
    }
    return std::string(text, static_cast<size_t>(size));
}

std::shared_ptr<PyRandomVariable> new_variable() { return std::make_shared<PyRandomVariable>(); }

// Builds a variable from the constructor's arguments; null with a Python error.
std::shared_ptr<PyRandomVariable> build_variable(PyObject* name, PyObject* parent, PyObject* value,
                                                 PyObject* stdev, PyObject* values,
                                                 PyObject* value_range) {
    // Checks run in order and the first failure sets the error: name, parent, the number of value
    // choices, where stdev is used, then stdev's range.
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'name' must be a string.");
        return nullptr;
    }
    if (!is_parent_object(parent)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'parent' must be None, or a Component, Technology, or Model "
                        "instance.");
        return nullptr;
    }
    // Each alternative given counts 1; e.g. passing both value and values makes 2 and raises.
    const int given = (value != Py_None) + (values != Py_None) + (value_range != Py_None);
    if (given == 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "One of 'value', 'values', or 'value_range' must be specified.");
        return nullptr;
    }
    if (given > 1) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Only one of 'value', 'values', or 'value_range' can be specified.");
        return nullptr;
    }
    if (stdev != Py_None && value == Py_None) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Argument 'stdev' can only be specified with 'value'.");
        return nullptr;
    }
    // Other types are the caller's business; a real deviation below zero or NaN is no deviation.
    if (stdev != Py_None && (PyFloat_Check(stdev) || PyLong_Check(stdev))) {
        const double deviation = PyFloat_AsDouble(stdev);
        // -1.0 can also be a real deviation, so only a pending error means the conversion failed.
        if (deviation == -1.0 && PyErr_Occurred()) return nullptr;
        // The negated test also rejects NaN, for which every comparison is false.
        if (!(deviation >= 0)) {
            PyErr_SetString(PyExc_ValueError,
                            "Argument 'stdev' must be a non-negative number (not NaN).");
            return nullptr;
        }
    }
    auto variable = new_variable();
    PyRandomVariable::replace(variable->name, name);
    PyRandomVariable::replace(variable->parent, parent);
    if (value != Py_None) {
        // A normal variable with zero deviation collapses to fixed. An absent stdev, int 0, float
        // 0.0 or complex 0j all count, checked on exact types only, so a subclass or any other
        // type is never zero.
        bool zero = stdev == Py_None;
        if (!zero && PyLong_CheckExact(stdev)) zero = PyLong_AsLong(stdev) == 0 && !PyErr_Occurred();
        else if (!zero && PyFloat_CheckExact(stdev)) zero = PyFloat_AS_DOUBLE(stdev) == 0.0;
        else if (!zero && PyComplex_CheckExact(stdev))
            zero = PyComplex_RealAsDouble(stdev) == 0.0 && PyComplex_ImagAsDouble(stdev) == 0.0;
        PyErr_Clear();  // an int too large for a C long is simply not zero
        if (zero) {
            variable->variant = RandomVariableVariant::fixed;
            PyRandomVariable::replace(variable->value, value);
        } else {
            // The normal specification is the tuple (mean, stdev) of the objects as given, e.g.
            // (1.5, 0.1).
            PyRef spec(PyTuple_Pack(2, value, stdev));
            if (!spec) return nullptr;
            variable->variant = RandomVariableVariant::normal;
            PyRandomVariable::replace(variable->specification, spec.get());
        }
        return variable;
    }
    if (value_range != Py_None) {
        // When the size call fails it leaves its own error, which is cleared so the TypeError
        // below replaces it.
        if (!PySequence_Check(value_range) || PySequence_Size(value_range) != 2) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "'value_range' must be a sequence with length 2.");
            return nullptr;
        }
        // Stored as a tuple of the two bounds whatever sequence was passed; the bounds are neither
        // checked nor ordered.
        PyRef spec(PySequence_Tuple(value_range));
        if (!spec) return nullptr;
        variable->variant = RandomVariableVariant::uniform;
        PyRandomVariable::replace(variable->specification, spec.get());
        return variable;
    }
    // A non-sequence gives -1 and an empty sequence 0; both raise the same TypeError.
    Py_ssize_t count = PySequence_Check(values) ? PySequence_Size(values) : -1;
    if (count <= 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "'values' must be a sequence with length greater than 0.");
        return nullptr;
    }
    PyRef spec(PySequence_Tuple(values));
    if (!spec) return nullptr;
    // A single-value set collapses to fixed; e.g. values=[4] becomes value 4 with no
    // specification.
    if (PyTuple_GET_SIZE(spec.get()) == 1) {
        variable->variant = RandomVariableVariant::fixed;
        PyRandomVariable::replace(variable->value, PyTuple_GET_ITEM(spec.get(), 0));
    } else {
        variable->variant = RandomVariableVariant::discrete;
        PyRandomVariable::replace(variable->specification, spec.get());
    }
    return variable;
}

PyObject* raise_invalid_variant() {
    PyErr_SetString(PyExc_RuntimeError, "Invalid variable type.");
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ core object

void PyRandomVariable::replace(PyObject*& slot, PyObject* value) {
    // Incrementing before releasing the old reference keeps an object alive when a slot is
    // replaced with the object it already holds.
    Py_XINCREF(value);
    PyObject* old = slot;
    slot = value;
    // While `interpreter_finalizing` is set, the old reference is left unreleased.
    if (!interpreter_finalizing) Py_XDECREF(old);
}

PyRandomVariable::~PyRandomVariable() {
    // Releases all four references under the same `interpreter_finalizing` rule as `replace`.
    if (!interpreter_finalizing) {
        Py_XDECREF(name);
        Py_XDECREF(parent);
        Py_XDECREF(specification);
        Py_XDECREF(value);
    }
}

bool PyRandomVariable::write_payload(std::ostream& out, ostra::VtzStream& stream,
                                     ostra::ErrorHandler& error) {
    // Layout: one variant byte, the length-prefixed UTF-8 name, then the native payload of the
    // stored value; `read_payload` reads them in this order.
    ostra::write_u8(out, static_cast<uint8_t>(variant));
    bool ok = true;
    const std::string text = utf8_name(*this, ok);
    // A name that cannot be encoded stops the write after the variant byte, with the Python error
    // pending.
    if (!ok) return false;
    ostra::write_length_prefixed_string(out, text);
    return make_py_native(stored_value(*this))->write_payload(out, stream, error);
}

std::shared_ptr<ostra::RandomVariable> PyRandomVariable::read_payload(ostra::VtzStream& stream,
                                                                      ostra::ErrorHandler& error) {
    auto variable = new_variable();
    // The byte is cast without a range check; `valid_variant` guards the later table lookups.
    variable->variant = static_cast<RandomVariableVariant>(ostra::read_u8(stream));
    const std::string bytes = ostra::read_length_prefixed_string(stream);
    // One failure check covers both the variant byte and the name.
    if (stream.io->fail()) return nullptr;
    // The name ends at the first NUL byte if there is one; e.g. bytes "ab\0c" give the name "ab".
    const size_t end = std::min(bytes.size(), std::strlen(bytes.c_str()));
    PyRef text(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(end), nullptr));
    if (!text) {
        // Damaged name bytes: no variable, reported by the record reader as damage.
        PyErr_Clear();
        return nullptr;
    }
    replace(variable->name, text.get());
    // Without a configured native prototype no value can be read, and this step sets no Python
    // error.
    if (!ostra::config.native_prototype) return nullptr;
    std::shared_ptr<ostra::Native> native =
        ostra::config.native_prototype->read_payload(stream, error);
    if (!native) return nullptr;
    // The native becomes a Python object again, and `set_stored_value` files it as value or
    // specification by the variant read above.
    PyObject* held = base_python_object(native, false);
    if (!held) return nullptr;
    set_stored_value(*variable, held);
    return variable;
}

bool PyRandomVariable::value_to_json(nlohmann::json& out, ostra::Store& store,
                                     ostra::ErrorHandler& error) {
    nlohmann::json spec;
    // The value is converted first, so its failure is reported before any name encoding failure.
    if (!make_py_native(stored_value(*this))->value_to_json(spec, store, error)) return false;
    bool ok = true;
    const std::string text = utf8_name(*this, ok);
    if (!ok) return false;
    nlohmann::json result = nlohmann::json::object();
    // A variant outside the tables is written as "Fixed" rather than failing.
    result["variant"] = valid_variant(variant) ? variant_names[static_cast<uint32_t>(variant)]
                                               : variant_names[0];
    result["name"] = text;
    result["value_spec"] = std::move(spec);
    out = std::move(result);
    return true;
}

std::shared_ptr<ostra::RandomVariable> PyRandomVariable::value_from_json(
    const nlohmann::json& json, ostra::Store& store, ostra::ErrorHandler& error) {
    auto variable = new_variable();
    // `at` throws an nlohmann exception for a missing key, as do the name and value_spec lookups
    // below.
    const nlohmann::json& variant_json = json.at("variant");
    // Any variant name other than the four, or a non-string, leaves the variant fixed.
    variable->variant = RandomVariableVariant::fixed;
    if (variant_json.is_string()) {
        const auto& text = variant_json.get_ref<const std::string&>();
        for (uint32_t i = 0; i < 4; ++i)
            if (text == variant_names[i]) variable->variant = static_cast<RandomVariableVariant>(i);
    }
    // `get<std::string>` throws for a name that is not a JSON string.
    const std::string name = json.at("name").get<std::string>();
    PyRef text(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    // Invalid UTF-8 returns null with the UnicodeDecodeError pending.
    if (!text) return nullptr;
    replace(variable->name, text.get());
    if (!ostra::config.native_prototype) return nullptr;
    std::shared_ptr<ostra::Native> native =
        ostra::config.native_prototype->value_from_json(json.at("value_spec"), store, error);
    if (!native) return nullptr;
    PyObject* held = base_python_object(native, false);
    if (!held) return nullptr;
    set_stored_value(*variable, held);
    return variable;
}

// ------------------------------------------------------------------ shared operations

PyObject* random_variable_to_python(const std::shared_ptr<PyRandomVariable>& variable) {
    return core_to_python<RandomVariableObject>(&random_variable_type, variable);
}

std::shared_ptr<PyRandomVariable> random_variable_from_python(PyObject* object) {
    // Null, with no Python error set, for any object that is not a RandomVariable or subclass.
    if (!PyObject_TypeCheck(object, &random_variable_type)) return nullptr;
    return reinterpret_cast<RandomVariableObject*>(object)->core;
}

PyObject* random_variable_set_by_cdf(PyRandomVariable& variable, double cdf) {
    // The negated test rejects NaN too, since comparisons with it are false.
    if (!(cdf >= 0.0 && cdf <= 1.0)) {
        PyErr_SetString(PyExc_ValueError, "CDF value out of range 0 - 1.");
        return nullptr;
    }
    PyObject* spec = variable.specification;
    switch (variable.variant) {
        case RandomVariableVariant::discrete: {
            // A missing, non-tuple or empty specification leaves the value untouched, and it is
            // returned as is.
            if (!spec || !PyTuple_Check(spec) || PyTuple_GET_SIZE(spec) == 0) break;
            const Py_ssize_t n = PyTuple_GET_SIZE(spec);
            // Index is floor(n * cdf), clamped so that cdf 1 picks the last item; e.g. n=4,
            // cdf=0.6 gives 2.4, index 2, and cdf=1.0 gives 4, clamped to 3.
            auto index = static_cast<Py_ssize_t>(static_cast<double>(n) * cdf);
            if (index >= n) index = n - 1;
            PyRandomVariable::replace(variable.value, PyTuple_GET_ITEM(spec, index));
            break;
        }
        case RandomVariableVariant::uniform:
        case RandomVariableVariant::normal: {
            if (!spec || !PyTuple_Check(spec) || PyTuple_GET_SIZE(spec) != 2) break;
            const bool uniform = variable.variant == RandomVariableVariant::uniform;
            PyObject* first = PyTuple_GET_ITEM(spec, 0);
            PyObject* second = PyTuple_GET_ITEM(spec, 1);
            PyRef a, b;
            // Interpolates (1-cdf)*low + cdf*high with Python arithmetic on the stored bounds;
            // e.g. range (10, 20) with cdf 0.25 gives 7.5 + 5.0 = 12.5.
            if (uniform) {
                PyRef low_weight(PyFloat_FromDouble(1.0 - cdf));
                PyRef high_weight(PyFloat_FromDouble(cdf));
                if (!low_weight || !high_weight) return nullptr;
                a = PyRef(PyNumber_Multiply(low_weight.get(), first));
                if (!a) return nullptr;
                b = PyRef(PyNumber_Multiply(high_weight.get(), second));
            } else {
                // Keeps the argument strictly inside (0, 1), where the inverse normal CDF is
                // finite.
                const double c = std::max(std::min(cdf, 0.9999999999999999), 1e-16);
                PyRef z(PyFloat_FromDouble(ostra::inverse_normal_cdf(c)));
                if (!z) return nullptr;
                // The value is z * stdev + mean; e.g. mean 5, stdev 2 and cdf 0.5 give z = 0 and
                // value 5.0.
                a = PyRef(PyNumber_Multiply(z.get(), second));
                if (!a) return nullptr;
                b = PyRef(Py_NewRef(first));
            }
            if (!b) return nullptr;
            PyRef sum(PyNumber_Add(a.get(), b.get()));
            PyRandomVariable::replace(variable.value, sum.get());
            if (!sum) return nullptr;
            break;
        }
        // Fixed and unknown variants keep their value unchanged.
        default:
            break;
    }
    // Returns a new reference to the current value, or None when none is set.
    return Py_NewRef(variable.value ? variable.value : Py_None);
}

// Stores a normal (mean, deviation) specification of Python floats, or a fixed float mean when
// deviation is exactly 0.0; -1 with the Python error set.
int random_variable_set_normal(PyRandomVariable& variable, double mean, double deviation) {
    PyRef mean_object(PyFloat_FromDouble(mean));
    if (!mean_object) return -1;
    if (deviation == 0.0) {
        variable.variant = RandomVariableVariant::fixed;
        PyRandomVariable::replace(variable.value, mean_object.get());
        return 0;
    }
    PyRef deviation_object(PyFloat_FromDouble(deviation));
    if (!deviation_object) return -1;
    PyRef spec(PyTuple_Pack(2, mean_object.get(), deviation_object.get()));
    if (!spec) return -1;
    variable.variant = RandomVariableVariant::normal;
    PyRandomVariable::replace(variable.specification, spec.get());
    return 0;
}

// Sets only the name and a None parent; the variant is left as `new_variable` makes it, with
// neither value nor specification.
std::shared_ptr<PyRandomVariable> make_random_variable(PyObject* name) {
    auto variable = new_variable();
    PyRandomVariable::replace(variable->name, name);
    PyRandomVariable::replace(variable->parent, Py_None);
    return variable;
}

std::shared_ptr<ostra::RandomVariable> make_random_variable_prototype() { return new_variable(); }

// ------------------------------------------------------------------ Python type

namespace {

int random_variable_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name",   "parent", "value",       "stdev",
                                     "values", "value_range", nullptr};
    PyObject* name = nullptr;
    PyObject* parent = Py_None;
    PyObject* value = Py_None;
    PyObject* stdev = Py_None;
    PyObject* values = Py_None;
    PyObject* value_range = Py_None;
    // Only `name` and `parent` may be positional; `$` makes the four distribution arguments
    // keyword-only, each defaulting to None.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$OOOO:RandomVariable",
                                     const_cast<char**>(keywords), &name, &parent, &value, &stdev,
                                     &values, &value_range))
        return -1;
    auto variable = build_variable(name, parent, value, stdev, values, value_range);
    if (!variable) return -1;
    set_core<RandomVariableObject>(self, std::move(variable));
    return 0;
}

// Name and parent are always shared with the original. Only a deep copy runs `copy.deepcopy` on
// the specification and value, each in its own call without a memo.
PyObject* copy_variable(PyObject* self, bool deep) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    auto copy = new_variable();
    copy->variant = variable->variant;
    PyRandomVariable::replace(copy->name, variable->name);
    PyRandomVariable::replace(copy->parent, variable->parent);
    if (!deep) {
        PyRandomVariable::replace(copy->specification, variable->specification);
        PyRandomVariable::replace(copy->value, variable->value);
    } else {
        PyRef module(PyImport_ImportModule("copy"));
        if (!module) return nullptr;
        PyRef deepcopy(PyObject_GetAttrString(module.get(), "deepcopy"));
        if (!deepcopy) return nullptr;
        for (auto [from, to] : {std::pair{variable->specification, &copy->specification},
                                std::pair{variable->value, &copy->value}}) {
            if (!from) continue;
            PyRef copied(PyObject_CallOneArg(deepcopy.get(), from));
            if (!copied) return nullptr;
            PyRandomVariable::replace(*to, copied.get());
        }
    }
    return random_variable_to_python(copy);
}

PyObject* random_variable_object_copy(PyObject* self, PyObject*) { return copy_variable(self, false); }

// The memo and any other arguments are accepted and ignored.
PyObject* random_variable_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return copy_variable(self, true);
}

// Counts possible values: 1 for fixed and the tuple length for discrete; normal, uniform and a
// discrete variable without a specification give None.
PyObject* random_variable_object_size(PyObject* self, PyObject*) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    if (variable->variant == RandomVariableVariant::fixed) return PyLong_FromLong(1);
    if (variable->variant == RandomVariableVariant::discrete && variable->specification)
        return PyLong_FromSsize_t(PyTuple_GET_SIZE(variable->specification));
    Py_RETURN_NONE;
}

PyObject* random_variable_object_set_by_cdf(PyObject* self, PyObject* args) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    double cdf = 0.0;
    // `d` accepts any float-convertible argument; the range check happens in
    // `random_variable_set_by_cdf`.
    if (!PyArg_ParseTuple(args, "d:set_by_cdf", &cdf)) return nullptr;
    return random_variable_set_by_cdf(*variable, cdf);
}

PyObject* get_type(PyObject* self, void*) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    if (!valid_variant(variable->variant)) return raise_invalid_variant();
    return PyUnicode_FromString(variant_types[static_cast<uint32_t>(variable->variant)]);
}

// Builds the keyword dict that recreates the variable, for the getter and for repr; e.g. normal
// (1.5, 0.1) gives {'value': 1.5, 'stdev': 0.1}.
PyObject* value_spec_dict(const PyRandomVariable& variable) {
    PyObject* none = Py_None;
    PyObject* spec = variable.specification;
    switch (variable.variant) {
        case RandomVariableVariant::fixed:
            return Py_BuildValue("{sO}", "value", variable.value ? variable.value : none);
        case RandomVariableVariant::normal:
            if (!spec || PyTuple_GET_SIZE(spec) != 2) break;
            return Py_BuildValue("{sOsO}", "value", PyTuple_GET_ITEM(spec, 0), "stdev",
                                 PyTuple_GET_ITEM(spec, 1));
        case RandomVariableVariant::uniform:
            return Py_BuildValue("{sO}", "value_range", spec ? spec : none);
        case RandomVariableVariant::discrete:
            return Py_BuildValue("{sO}", "values", spec ? spec : none);
    }
    // Reached for an out-of-range variant or for a normal variable without a two-item
    // specification.
    return raise_invalid_variant();
}

PyObject* get_value_spec(PyObject* self, void*) {
    auto* variable = core_of<RandomVariableObject>(self);
    return variable ? value_spec_dict(*variable) : nullptr;
}

PyObject* get_name(PyObject* self, void*) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    return Py_NewRef(variable->name ? variable->name : Py_None);
}

int set_name(PyObject* self, PyObject* value, void*) {
    // Deleting the attribute arrives as a null value and is refused.
    if (!value) return raise_cannot_delete("name");
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return -1;
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'name' must be a string.");
        return -1;
    }
    PyRandomVariable::replace(variable->name, value);
    return 0;
}

PyObject* get_parent(PyObject* self, void*) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    return Py_NewRef(variable->parent ? variable->parent : Py_None);
}

int set_parent(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("parent");
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return -1;
    // Same parent rule as the constructor.
    if (!is_parent_object(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "'parent' must be None, or a Component, Technology, or Model instance.");
        return -1;
    }
    PyRandomVariable::replace(variable->parent, value);
    return 0;
}

PyObject* get_value(PyObject* self, void*) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    return Py_NewRef(variable->value ? variable->value : Py_None);
}

PyObject* random_variable_object_str(PyObject* self) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    if (!valid_variant(variable->variant)) return raise_invalid_variant();
    // An absent name prints as empty quotes, since `%U` needs a str object.
    PyRef empty(PyUnicode_FromString(""));
    return PyUnicode_FromFormat("%s random variable '%U'",
                                variant_names[static_cast<uint32_t>(variable->variant)],
                                variable->name ? variable->name : empty.get());
}

PyObject* random_variable_object_repr(PyObject* self) {
    auto* variable = core_of<RandomVariableObject>(self);
    if (!variable) return nullptr;
    PyRef spec(value_spec_dict(*variable));
    if (!spec) return nullptr;
    PyRef empty(PyUnicode_FromString(""));
    // `**%R` inserts the repr of the spec dict, e.g. RandomVariable('w', **{'value': 2}).
    return PyUnicode_FromFormat("RandomVariable('%U', **%R)",
                                variable->name ? variable->name : empty.get(), spec.get());
}

PyObject* random_variable_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != between RandomVariable objects are answered; anything else returns
    // NotImplemented so Python tries the other operand.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &random_variable_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<RandomVariableObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<RandomVariableObject>(other);
    if (!b) return nullptr;
    const bool equal = variables_equal(*a, *b);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// `__deepcopy__` takes any positional and keyword arguments, which covers the memo that
// `copy.deepcopy` passes.
PyMethodDef random_variable_object_methods[] = {
    {"__copy__", method_cast<random_variable_object_copy>(), METH_NOARGS,
     "__copy__($self, /)\n--\n\nShallow copy sharing name, parent, specification and value."},
    {"__deepcopy__", method_cast<random_variable_object_deepcopy>(),
     METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, /, *args, **kwargs)\n--\n\nDeep copy of the distribution "
     "specification and value."},
    {"size", method_cast<random_variable_object_size>(), METH_NOARGS,
     "size($self, /)\n--\n\nNumber of possible values: the count of a discrete set, 1 for a "
     "fixed value, None for continuous distributions."},
    {"set_by_cdf", method_cast<random_variable_object_set_by_cdf>(), METH_VARARGS,
     "set_by_cdf($self, cdf, /)\n--\n\nSet the value from a cumulative distribution value.\n\n"
     "Args:\n    cdf (float): Value in the range 0 to 1.\n\nReturns:\n    The new value."},
    {nullptr, nullptr, 0, nullptr},
};

// `value`, `type` and `value_spec` are read-only; the `name` and `parent` setters keep the
// constructor's type rules.
PyGetSetDef random_variable_object_getset[] = {
    CORE_OBJECT_GETSETS(RandomVariableObject),
    {"type", get_type, nullptr,
     "str: Variant: 'fixed', 'normal', 'uniform' or 'discrete'.", nullptr},
    {"value_spec", get_value_spec, nullptr,
     "dict: Keyword arguments that describe the distribution.", nullptr},
    {"name", get_name, set_name, "str: Name of the parameter this variable feeds.", nullptr},
    {"parent", get_parent, set_parent,
     "Component, Technology, Model or None: Owner of the parameter.", nullptr},
    {"value", get_value, nullptr, "Current value (None until one is set).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char random_variable_object_doc[] =
    "RandomVariable(name, parent=None, *, value=None, stdev=None, values=None, value_range=None)\n"
    "--\n\n"
    "Random variable of a parametric keyword argument.\n\n"
    "Args:\n"
    "    name (str): Keyword argument name.\n"
    "    parent (Component, Technology, Model or None): Owner of the parameter.\n"
    "    value: Fixed value, or mean of a normal distribution with 'stdev'.\n"
    "    stdev: Standard deviation of a normal distribution.\n"
    "    values (sequence): Discrete set of values.\n"
    "    value_range (sequence): Bounds of a uniform distribution.\n";

}  // namespace

// With `tp_richcompare` set and `tp_hash` unset, instances are unhashable; without
// Py_TPFLAGS_BASETYPE the type cannot be subclassed in Python.
PyTypeObject random_variable_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.monte_carlo.RandomVariable",      /* tp_name */
    sizeof(RandomVariableObject),               /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<RandomVariableObject>,  /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<random_variable_object_repr>,                /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<random_variable_object_str>,                 /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    random_variable_object_doc,                 /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<random_variable_object_richcompare>,         /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    random_variable_object_methods,             /* tp_methods */
    nullptr,                                    /* tp_members */
    random_variable_object_getset,              /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<random_variable_object_init>,                /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    nullptr,                                    /* tp_free */
    nullptr,                                    /* tp_is_gc */
    nullptr,                                    /* tp_bases */
    nullptr,                                    /* tp_mro */
    nullptr,                                    /* tp_cache */
    nullptr,                                    /* tp_subclasses */
    nullptr,                                    /* tp_weaklist */
    nullptr,                                    /* tp_del */
    0,                                          /* tp_version_tag */
    nullptr,                                    /* tp_finalize */
    nullptr,                                    /* tp_vectorcall */
    0,                                          /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                          /* tp_versions_used */
#endif
};

}  // namespace veltrane
