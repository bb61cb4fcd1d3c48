/*
 * Exposes mask specifications to Python as the MaskSpec type: either a layer, or two lists of
 * operand masks joined by one boolean operation and then dilated and translated. The constructor,
 * the operand properties and the arithmetic operators all pass Python values through the same
 * operand parser. Micrometre floats are converted to database units before they reach the core
 * MaskSpec. format and parse turn a mask into expression text and back through a technology's
 * layer names. Each Python object holds its MaskSpec through a shared pointer; most setters edit
 * it in place and then call normalize, while operators and copies build new objects.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "technology/mask_expression.hpp"

namespace veltrane {

using ostra::Vector2i;

namespace {

// ------------------------------------------------------------------ helpers


ostra::MaskSpec& mask_of(PyObject* self) { return *reinterpret_cast<MaskSpecObject*>(self)->core; }

// Maps a one-character string to an operation by its offset in "+*-^". The cast relies on the enum
// listing Union, Intersection, Difference and SymmetricDifference in that same order, so "-" at
// offset 2 becomes Difference. Any other text, such as "" or "+-", sets ValueError.
bool parse_operation(const char* text, ostra::BooleanOperation& operation) {
    static const char operations[] = "+*-^";
    // The length test also keeps strchr from matching the string terminator, which it would find
    // for an empty text and turn into an offset past the four symbols.
    if (std::strlen(text) == 1) {
        const char* found = std::strchr(operations, text[0]);
        if (found) {
            operation = static_cast<ostra::BooleanOperation>(found - operations);
            return true;
        }
    }
    PyErr_SetString(PyExc_ValueError, "Argument 'operation' must be one of '+', '*', '-', or '^'.");
    return false;
}

// One MaskSpec or one layer; false without exception when the value is neither.
bool try_single_operand(PyObject* value, ostra::MaskSpec& result) {
    // A MaskSpec instance is copied into the result, so the operand built here is independent of
    // the Python object passed in.
    if (PyObject_TypeCheck(value, &mask_spec_type)) {
        if (!core_of<MaskSpecObject>(value)) return false;
        result = ostra::MaskSpec(mask_of(value));
        return true;
    }
    ostra::Layer layer = parse_layer_in_technology(value, nullptr, "layer", true);
    // A failed layer parse is cleared so the caller can go on to treat the value as an iterable,
    // or set its own message.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    result = ostra::MaskSpec(layer);
    return true;
}

// Accepts one operand or an iterable of operands. The single form is tried first because a layer
// tuple such as (1, 0) is itself iterable and would otherwise be split into two items.
bool parse_operands(PyObject* value, std::vector<ostra::MaskSpec>& operands) {
    // The output is cleared first and again on a bad item, so a caller never sees a partly filled
    // list; an empty iterable gives an empty list and true.
    operands.clear();
    ostra::MaskSpec single;
    if (try_single_operand(value, single)) {
        operands.push_back(std::move(single));
        return true;
    }
    PyRef iterator(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError,
                        "Operands must be either a layer, a MaskSpec, or an iterable of those.");
        return false;
    }
    // PyRef owns each item for one pass of the loop, so every item is released whether it is
    // accepted or not.
    while (PyRef item{PyIter_Next(iterator.get())}) {
        ostra::MaskSpec operand;
        if (!try_single_operand(item.get(), operand)) {
            operands.clear();
            PyErr_SetString(PyExc_TypeError,
                            "All items in 'operands' must be MaskSpec instances or layers.");
            return false;
        }
        operands.push_back(std::move(operand));
    }
    // PyIter_Next returns null both at the end and when the iterator raises; this check tells the
    // two apart.
    return !PyErr_Occurred();
}

// Takes the mask by value and moves it into a new shared core, so each call returns a distinct
// Python object.
PyObject* new_mask(ostra::MaskSpec mask) {
    return mask_spec_to_python(std::make_shared<ostra::MaskSpec>(std::move(mask)));
}

// ------------------------------------------------------------------ init

int mask_spec_object_init(PyObject* self, PyObject* args, PyObject* kwds) {
    // Every argument is optional: operation defaults to "+" and dilation to 0. The "s" format
    // rejects a non-string operation before parse_operation runs.
    static const char* keywords[] = {"operand1", "operand2", "operation", "dilation", "translation",
                                     nullptr};
    PyObject *operand1 = nullptr, *operand2 = nullptr, *translation = nullptr;
    const char* operation_text = "+";
    double dilation = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOsdO:MaskSpec", const_cast<char**>(keywords),
                                     &operand1, &operand2, &operation_text, &dilation, &translation))
        return -1;
    ostra::BooleanOperation operation;
    // The operation is checked before the operands, so an invalid symbol is reported even when the
    // operands are also bad.
    if (!parse_operation(operation_text, operation)) return -1;
    // A missing argument and an explicit None are treated alike.
    bool none1 = !operand1 || operand1 == Py_None;
    bool none2 = !operand2 || operand2 == Py_None;
    // With neither operand the core is a default-constructed MaskSpec, the form the class docs
    // describe as covering the bounds of the component it is applied to.
    if (none1 && none2) {
        set_core<MaskSpecObject>(self, std::make_shared<ostra::MaskSpec>());
        return 0;
    }
    std::vector<ostra::MaskSpec> list1, list2;
    // Each given side becomes a list and a missing side stays empty; for example, MaskSpec((1, 0))
    // gives operand1 = [layer (1, 0)] and operand2 = [].
    if (!none1 && !parse_operands(operand1, list1)) return -1;
    if (!none2 && !parse_operands(operand2, list2)) return -1;
    Vector2i shift;
    // The translation stays the zero vector unless given; otherwise each micrometre coordinate is
    // converted separately to database units.
    if (translation && translation != Py_None) {
        DoublePair pair = parse_pair(translation, "translation", true);
        if (PyErr_Occurred()) return -1;
        shift = Vector2i(to_database_units(pair[0]), to_database_units(pair[1]));
    }
    const int64_t grow = to_database_units(dilation);
    // This check also catches an out-of-range translation coordinate, because the translation
    // conversions above leave their error pending instead of returning early.
    if (PyErr_Occurred()) return -1;
    set_core<MaskSpecObject>(self, std::make_shared<ostra::MaskSpec>(
                                       std::move(list1), std::move(list2), operation,
                                       grow, shift));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* mask_spec_object_copy(PyObject* self, PyObject*) {
    // Uses a fresh DeepCopyMemo on every call, so the returned object shares no core with self.
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    ostra::DeepCopyMemo memo;
    return mask_spec_to_python(
        ostra::MaskSpec::deep_copy(reinterpret_cast<MaskSpecObject*>(self)->core, memo));
}

// __deepcopy__ ignores its memo argument and returns the same deep copy as copy and __copy__.
PyObject* mask_spec_object_deepcopy(PyObject* self, PyObject*) {
    return mask_spec_object_copy(self, nullptr);
}

PyObject* mask_spec_object_get_layers(PyObject* self, PyObject*) {
    auto* mask = core_of<MaskSpecObject>(self);
    if (!mask) return nullptr;
    // The std::set holds each layer once, in sorted order, however many times it appears in nested
    // operands.
    std::set<ostra::Layer> layers;
    mask->collect_layers(layers);
    return layer_set_to_python(layers);
}

// Checks the mask's own translation and then recurses into both operand lists; a layer mask stops
// after its own translation. Example: a union of two layers where only the operand2 layer is
// shifted by (0, 5) returns true from the second loop.
bool uses_translation(const ostra::MaskSpec& mask) {
    if (mask.translation != Vector2i()) return true;
    if (mask.is_layer()) return false;
    for (const auto& m : mask.operand1)
        if (uses_translation(m)) return true;
    for (const auto& m : mask.operand2)
        if (uses_translation(m)) return true;
    return false;
}

PyObject* mask_spec_object_uses_translation(PyObject* self, PyObject*) {
    auto* mask = core_of<MaskSpecObject>(self);
    if (!mask) return nullptr;
    return PyBool_FromLong(uses_translation(*mask));
}

// The technology argument of format and parse: a Technology, or the default one for None.
PyObject* technology_argument(PyObject* technology) {
    // A missing argument or None selects the default technology; anything else must be a
    // Technology that has a core. Both branches must hand back an owned reference, because every
    // caller releases it through PyRef.
    if (technology && technology != Py_None) {
        if (!PyObject_TypeCheck(technology, &technology_type)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
            return nullptr;
        }
        if (!core_of<TechnologyObject>(technology)) return nullptr;
        return Py_NewRef(technology);
    }
    return get_default_technology();
}

// Names are stored as Python reprs, so "WG" becomes the quoted text 'WG', the quoted form that the
// parse docs describe. On failure the exception stays set.
bool repr_text(PyObject* value, std::string& text) {
    PyRef repr(PyObject_Repr(value));
    return repr && text_from_python(repr.get(), text);
}

// Builds a layer-to-name map, either from the caller's dictionary or from the technology's layer
// table. MaskSpec::to_string then prints the expression with those names.
PyObject* mask_spec_object_format(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"layer_names", "technology", nullptr};
    PyObject *layer_names = nullptr, *technology = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:format", const_cast<char**>(keywords),
                                     &layer_names, &technology))
        return nullptr;
    auto* mask = core_of<MaskSpecObject>(self);
    if (!mask) return nullptr;
    std::map<ostra::Layer, std::string> names;
    // An explicit dictionary wins, and the technology argument is then never looked at.
    if (layer_names && layer_names != Py_None) {
        if (!PyDict_Check(layer_names)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'layer_names' must be a dictionary.");
            return nullptr;
        }
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(layer_names, &position, &key, &value)) {
            // Keys must be two-item sequences such as (1, 0), and values must be str.
            // PySequence_Size can raise for a key that only looks like a sequence, so any pending
            // error is cleared before the TypeError is set.
            if (!PySequence_Check(key) || PySequence_Size(key) != 2 || !PyUnicode_Check(value)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError,
                                "Argument 'layer_names' must be a dictionary mapping layer tuples "
                                "to strings.");
                return nullptr;
            }
            // Each key item goes through parse_layer_number. A failure becomes a RuntimeError
            // naming the item's index: 0 for the layer and 1 for the datatype.
            uint32_t numbers[2];
            for (Py_ssize_t i = 0; i < 2; ++i) {
                PyRef item(PySequence_GetItem(key, i));
                if (!item || !parse_layer_number(item.get(), numbers[i])) {
                    PyErr_Clear();
                    PyErr_Format(PyExc_RuntimeError,
                                 "Error converting item %zu from layer sequence to positive "
                                 "integer.",
                                 static_cast<size_t>(i));
                    return nullptr;
                }
            }
            // Values are stored as reprs too, so {(1, 0): "WG"} maps layer (1, 0) to 'WG'.
            std::string text;
            if (!repr_text(value, text)) return nullptr;
            // emplace keeps the first name for a layer and drops any later name for the same
            // layer.
            names.emplace(ostra::Layer{numbers[0], numbers[1]}, std::move(text));
        }
    } else {
        PyRef source(technology_argument(technology));
        if (!source) return nullptr;
        // Technology entries without a layer spec are skipped. When several names share one layer,
        // the first in the table's iteration order is kept.
        for (const auto& [name, spec] : reinterpret_cast<TechnologyObject*>(source.get())->core->layers) {
            if (!spec) continue;
            PyRef name_object(text_to_python(name));
            std::string text;
            if (!name_object || !repr_text(name_object.get(), text)) return nullptr;
            names.emplace(spec->layer, std::move(text));
        }
    }
    return text_to_python(mask->to_string(names, false, false));
}

// This is a static method, so the first argument is unused. The technology resolves the quoted
// layer names in the expression. Parse errors are collected in the ErrorHandler, and
// status_to_python_error returns true when it has raised from them.
PyObject* mask_spec_object_parse(PyObject*, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"expression", "technology", nullptr};
    const char* expression = nullptr;
    PyObject* technology = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|O:parse", const_cast<char**>(keywords),
                                     &expression, &technology))
        return nullptr;
    PyRef source(technology_argument(technology));
    if (!source) return nullptr;
    ostra::MaskSpec result;
    ostra::ErrorHandler error;
    ostra::parse_mask_expression(expression,
                                 reinterpret_cast<TechnologyObject*>(source.get())->core.get(),
                                 result, error);
    if (status_to_python_error(error)) return nullptr;
    return new_mask(std::move(result));
}

// ------------------------------------------------------------------ number protocol

bool operator_operand(PyObject* value, ostra::MaskSpec& result) {
    // Operators accept only what try_single_operand accepts: a MaskSpec or a single layer, never
    // an iterable of them.
    return try_single_operand(value, result);
}

// Python calls these slots when either side is a MaskSpec, so either a or b may be a layer; for
// example, (1, 0) - mask builds the difference of layer (1, 0) and mask. Any conversion failure,
// including an exception that is already set, is replaced by one RuntimeError.
PyObject* binary(PyObject* a, PyObject* b, ostra::BooleanOperation op) {
    ostra::MaskSpec left, right;
    if (!operator_operand(a, left) || !operator_operand(b, right)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError,
                        "Operation can only be performed between MaskSpec instances and layers.");
        return nullptr;
    }
    // Union is the default case, so every operation value yields a result.
    switch (op) {
        case ostra::BooleanOperation::Intersection: return new_mask(left * right);
        case ostra::BooleanOperation::Difference: return new_mask(left - right);
        case ostra::BooleanOperation::SymmetricDifference: return new_mask(left ^ right);
        default: return new_mask(left + right);
    }
}

PyObject* mask_add(PyObject* a, PyObject* b) { return binary(a, b, ostra::BooleanOperation::Union); }
PyObject* mask_subtract(PyObject* a, PyObject* b) {
    return binary(a, b, ostra::BooleanOperation::Difference);
}
PyObject* mask_multiply(PyObject* a, PyObject* b) {
    return binary(a, b, ostra::BooleanOperation::Intersection);
}
PyObject* mask_xor(PyObject* a, PyObject* b) {
    return binary(a, b, ostra::BooleanOperation::SymmetricDifference);
}

// The third (modulo) argument of pow is unused. PyFloat_AsDouble returns -1.0 with an exception on
// failure, so -1.0 by itself is still a valid dilation. Example: mask ** -0.1 shrinks the mask by
// the database-unit equivalent of 0.1, as in the parse docs' example.
PyObject* mask_power(PyObject* a, PyObject* b, PyObject*) {
    ostra::MaskSpec mask;
    double amount = PyFloat_AsDouble(b);
    if ((amount == -1.0 && PyErr_Occurred()) || !operator_operand(a, mask)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError,
                        "Dilation operation can only be performed between MaskSpec instances and "
                        "a number.");
        return nullptr;
    }
    // An amount outside the database range leaves an error pending, which the next check turns
    // into a failure.
    const int64_t grow = to_database_units(amount);
    if (PyErr_Occurred()) return nullptr;
    return new_mask(mask.dilated(grow));
}

// Unary minus returns a new inverted mask and leaves self unchanged.
PyObject* mask_negative(PyObject* self) {
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    return new_mask(mask_of(self).inverted());
}

// The initializer is positional, so the entries must stay in PyNumberMethods field order. Only +,
// -, *, **, unary - and ^ are filled; the null slots leave every other number operator undefined
// for MaskSpec.
PyNumberMethods mask_spec_as_number = {
    guarded<mask_add>,       /* nb_add */
    guarded<mask_subtract>,  /* nb_subtract */
    guarded<mask_multiply>,  /* nb_multiply */
    nullptr,        /* nb_remainder */
    nullptr,        /* nb_divmod */
    guarded<mask_power>,     /* nb_power */
    guarded<mask_negative>,  /* nb_negative */
    nullptr,        /* nb_positive */
    nullptr,        /* nb_absolute */
    nullptr,        /* nb_bool */
    nullptr,        /* nb_invert */
    nullptr,        /* nb_lshift */
    nullptr,        /* nb_rshift */
    nullptr,        /* nb_and */
    guarded<mask_xor>,       /* nb_xor */
    nullptr,        /* nb_or */
    nullptr,        /* nb_int */
    nullptr,        /* nb_reserved */
    nullptr,        /* nb_float */
    nullptr,        /* nb_inplace_add */
    nullptr,        /* nb_inplace_subtract */
    nullptr,        /* nb_inplace_multiply */
    nullptr,        /* nb_inplace_remainder */
    nullptr,        /* nb_inplace_power */
    nullptr,        /* nb_inplace_lshift */
    nullptr,        /* nb_inplace_rshift */
    nullptr,        /* nb_inplace_and */
    nullptr,        /* nb_inplace_xor */
    nullptr,        /* nb_inplace_or */
    nullptr,        /* nb_floor_divide */
    nullptr,        /* nb_true_divide */
    nullptr,        /* nb_inplace_floor_divide */
    nullptr,        /* nb_inplace_true_divide */
    nullptr,        /* nb_index */
    nullptr,        /* nb_matrix_multiply */
    nullptr,        /* nb_inplace_matrix_multiply */
};

// ------------------------------------------------------------------ getset

PyObject* operands_to_python(const std::vector<ostra::MaskSpec>& operands) {
    // Each operand is copied into a new MaskSpec object, so editing an item of the returned list
    // leaves self unchanged. Changes take effect only by assigning a list back to the property.
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& m : operands) {
        PyRef item(new_mask(m));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

// A null closure selects operand1, and the address of second_operand_closure selects operand2.
PyObject* get_operand(PyObject* self, void* closure) {
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    return operands_to_python(closure ? mask_of(self).operand2 : mask_of(self).operand1);
}

// Deletion is refused. Assignment replaces the whole list and takes the same forms as the
// constructor's operands.
int set_operand(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(closure ? "operand2" : "operand1");
    if (!core_of<MaskSpecObject>(self)) return -1;
    std::vector<ostra::MaskSpec> operands;
    if (!parse_operands(value, operands)) return -1;
    ostra::MaskSpec& mask = mask_of(self);
    (closure ? mask.operand2 : mask.operand1) = std::move(operands);
    // Giving operands to a layer mask turns it into a boolean mask before normalize runs.
    // Assigning empty lists leaves a layer mask as it is.
    if (mask.is_layer() && !(mask.operand1.empty() && mask.operand2.empty()))
        mask.mask_type = ostra::MaskType::boolean;
    mask.normalize();
    return 0;
}

PyObject* get_operation(PyObject* self, void*) {
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    // Yields a one-character string, written with the same symbols that parse_operation accepts.
    char text[2] = {ostra::boolean_operation_char(mask_of(self).operation), '\0'};
    return PyUnicode_FromString(text);
}

int set_operation(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("operation");
    if (!core_of<MaskSpecObject>(self)) return -1;
    // A non-str value fails here with the exception PyUnicode_AsUTF8 sets, before parse_operation
    // is reached.
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    ostra::BooleanOperation operation;
    if (!parse_operation(text, operation)) return -1;
    mask_of(self).operation = operation;
    mask_of(self).normalize();
    return 0;
}

PyObject* get_dilation(PyObject* self, void*) {
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    // The dilation is stored in whole database units and reported in micrometres, so a value read
    // back can differ slightly from the one set.
    return PyFloat_FromDouble(ostra::to_micrometres(mask_of(self).dilation));
}

int set_dilation(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("dilation");
    if (!core_of<MaskSpecObject>(self)) return -1;
    // As with **, -1.0 is accepted unless an exception is actually pending.
    double amount = PyFloat_AsDouble(value);
    if (amount == -1.0 && PyErr_Occurred()) return -1;
    const int64_t grow = to_database_units(amount);
    if (PyErr_Occurred()) return -1;
    mask_of(self).dilation = grow;
    mask_of(self).normalize();
    return 0;
}

PyObject* get_translation(PyObject* self, void*) {
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    const auto& t = mask_of(self).translation;
    // The array is built from the converted values, so changing it does not move the mask.
    return pair_to_array(ostra::to_micrometres(t.x()), ostra::to_micrometres(t.y()));
}

int set_translation(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("translation");
    if (!core_of<MaskSpecObject>(self)) return -1;
    DoublePair pair = parse_pair(value, "translation", true);
    if (PyErr_Occurred()) return -1;
    // Both coordinates are converted before the single error check, so an out-of-range coordinate
    // leaves the old translation untouched.
    const Vector2i shift(to_database_units(pair[0]), to_database_units(pair[1]));
    if (PyErr_Occurred()) return -1;
    mask_of(self).translation = shift;
    return 0;
}

PyObject* get_layer(PyObject* self, void*) {
    if (!core_of<MaskSpecObject>(self)) return nullptr;
    // A boolean mask has no single layer, so the property reads as None.
    if (!mask_of(self).is_layer()) Py_RETURN_NONE;
    return layer_to_python(mask_of(self).layer);
}

// ------------------------------------------------------------------ documentation

const char mask_spec_object_doc[] =
    "MaskSpec(operand1=None, operand2=None, operation='+', dilation=0, translation=(0, 0))\n--\n\n"
    "Mask specification: a layer or a boolean combination of masks, dilated and translated.\n\n"
    "Without operands the mask covers the bounds of the component it is applied to. Masks also\n"
    "combine with the operators +, *, - and ^, and grow with ** (a dilation).\n\n"
    "Args:\n"
    "    operand1 (MaskSpec | str | tuple[int, int] | Iterable | None): First operand: a mask, a\n"
    "      layer (tuple or name in the default technology), or several of them, joined.\n"
    "    operand2 (MaskSpec | str | tuple[int, int] | Iterable | None): Second operand, given\n"
    "      like 'operand1'.\n"
    "    operation (str): \"+\" (union), \"*\" (intersection), \"-\" (difference) or \"^\" "
    "(symmetric\n"
    "      difference) of the two operands.\n"
    "    dilation (float): Growth of the result; negative shrinks it.\n"
    "    translation (Sequence[float, float] | None): Shift of the result.";

// Docstrings that start with a signature line followed by "--" and a blank line follow CPython's
// text-signature convention, which lets inspect report the parameters. parse is METH_STATIC, so it
// is called on the class, as in MaskSpec.parse("...").
PyMethodDef mask_spec_object_methods[] = {
    {"copy", method_cast<mask_spec_object_copy>(), METH_NOARGS, "copy($self)\n--\n\n"
                                                              "Create a copy.\n\n"
                                                              "Returns:\n"
                                                              "    MaskSpec: The new mask "
                                                              "specification."},
    {"__copy__", method_cast<mask_spec_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCreate a copy."},
    {"__deepcopy__", method_cast<mask_spec_object_deepcopy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nCreate a copy."},
    {"get_layers", method_cast<mask_spec_object_get_layers>(), METH_NOARGS,
     "get_layers($self)\n--\n\n"
     "Layers used by the mask.\n\n"
     "Returns:\n"
     "    set[tuple[int, int]]: The (layer, datatype) pairs of every layer in the mask."},
    {"uses_translation", method_cast<mask_spec_object_uses_translation>(), METH_NOARGS,
     "uses_translation($self)\n--\n\n"
     "Whether any part of the mask is translated.\n\n"
     "Returns:\n"
     "    bool: True when the mask or any of its operands has a translation."},
    {"format", method_cast<mask_spec_object_format>(), METH_VARARGS | METH_KEYWORDS,
     "format($self, layer_names=None, technology=None)\n--\n\n"
     "Expression text of the mask with layer names.\n\n"
     "Args:\n"
     "    layer_names (dict | None): Names by (layer, datatype) tuple; None takes the names of\n"
     "      the technology.\n"
     "    technology (Technology | None): Technology whose layer names are used; None for the\n"
     "      default technology.\n\n"
     "Returns:\n"
     "    str: The expression, which parse reads back."},
    {"parse", method_cast<mask_spec_object_parse>(), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "parse(expression, technology=None)\n--\n\n"
     "Parse a mask expression.\n\n"
     "Args:\n"
     "    expression (str): Expression of layers (tuples or quoted names) combined with +, *, -,\n"
     "      ^, parentheses and ** for dilation, such as \"('SLAB' - 'WG_CORE') ** -0.1\".\n"
     "    technology (Technology | None): Technology whose layer names are used; None for the\n"
     "      default technology.\n\n"
     "Returns:\n"
     "    MaskSpec: The new mask specification."},
    {nullptr, nullptr, 0, nullptr},
};

// Only the address of this variable is used, as the non-null closure that marks operand2 in
// get_operand and set_operand.
char second_operand_closure;

// layer has no setter, so it is read-only from Python.
PyGetSetDef mask_spec_object_getset[] = {
    CORE_OBJECT_GETSETS(MaskSpecObject),
    {"operand1", get_operand, set_operand, "list[MaskSpec]: First operands.", nullptr},
    {"operand2", get_operand, set_operand, "list[MaskSpec]: Second operands.",
     &second_operand_closure},
    {"operation", get_operation, set_operation, "str: Boolean operation.", nullptr},
    {"dilation", get_dilation, set_dilation, "float: Dilation (negative for erosion).", nullptr},
    {"translation", get_translation, set_translation, "numpy.ndarray: Translation.", nullptr},
    {"layer", get_layer, nullptr, "tuple[int, int] | None: Layer of a layer mask.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// new_mask and copy, along with callers outside this file, wrap a shared MaskSpec into a Python
// object of mask_spec_type through this function.
PyObject* mask_spec_to_python(const std::shared_ptr<ostra::MaskSpec>& spec) {
    return core_to_python<MaskSpecObject>(&mask_spec_type, spec);
}

// ------------------------------------------------------------------ type object

PyTypeObject mask_spec_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.MaskSpec",                        /* tp_name */
    sizeof(MaskSpecObject),                     /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<MaskSpecObject>,        /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<MaskSpecObject>>,           /* tp_repr */
    &mask_spec_as_number,                       /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<MaskSpecObject>>,            /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    mask_spec_object_doc,                       /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<core_object_richcompare<MaskSpecObject, &mask_spec_type>>, /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    mask_spec_object_methods,                   /* tp_methods */
    nullptr,                                    /* tp_members */
    mask_spec_object_getset,                    /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<mask_spec_object_init>,                      /* tp_init */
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
