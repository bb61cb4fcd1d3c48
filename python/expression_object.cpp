/*
 * Implements the Python `Expression` type over a shared core ostra::Expression. Init reads the
 * parameter names and then one or more expression items, each a str or a (name, text or number)
 * pair, and compiles the core before storing it. Calling the object fills a value vector from
 * positional and keyword arguments, evaluates it and returns a float or an array. The core's
 * entries hold the parameters first, then the expressions, so every accessor splits them at
 * parameter_count. add_unnamed_expression lets other converters fill a core expression from an
 * Expression, a str or a number.
 */
#include "python/expression_object.hpp"

#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ helpers

std::string unnamed_name(const ostra::Expression& expression) {
    // The number counts only the non-parameter entries: with one parameter and two expressions
    // already added, the next name is "unnamed_2".
    return "unnamed_" + std::to_string(expression.entries.size() - expression.parameter_count);
}

PyObject* text_to_python(const std::string& text) {
    // The "replace" handler turns invalid UTF-8 bytes into replacement characters, so an odd name
    // or text never makes a getter fail on decoding.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

bool read_text(PyObject* object, std::string& result) {
    Py_ssize_t size = 0;
    // The explicit size keeps any embedded NUL characters in the copied string.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    result.assign(data, static_cast<size_t>(size));
    return true;
}

// The parameter names: one str, or a sequence of str.
bool parse_parameters(PyObject* parameter, std::vector<std::string>& names) {
    // This test must come before the sequence test, because a str is itself a sequence of str and
    // "xy" would otherwise become the two parameters "x" and "y".
    if (PyUnicode_Check(parameter)) {
        names.emplace_back();
        return read_text(parameter, names.back());
    }
    if (!PySequence_Check(parameter)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'parameter' must be a string or sequence of strings.");
        return false;
    }
    // PySequence_Fast yields a list or tuple that can be indexed directly, and it keeps the items
    // alive while the loop reads them.
    PyRef items(PySequence_Fast(parameter, "Argument 'parameter' must be a string or sequence of "
                                           "strings."));
    if (!items) return false;
    Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        // The item is borrowed and stays valid while `items` holds the sequence.
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "Item 'parameter[%zd]' is not a string.", i);
            return false;
        }
        names.emplace_back();
        if (!read_text(item, names.back())) return false;
    }
    return true;
}

// One item of the `expression` argument: a str, or a (name, text or number) tuple.
bool add_expression_item(ostra::Expression& expression, PyObject* item) {
    if (PyUnicode_Check(item)) {
        std::string text;
        if (!read_text(item, text)) return false;
        // The name is computed before the entry is added, so consecutive bare strings get
        // consecutive numbers.
        expression.add_expression(unnamed_name(expression), std::move(text), 0);
        return true;
    }
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'expression' must be a string, a 2-tuple or a list of those.");
        return false;
    }
    PyObject* name_object = PyTuple_GET_ITEM(item, 0);
    PyObject* value = PyTuple_GET_ITEM(item, 1);
    if (!PyUnicode_Check(name_object)) {
        PyErr_SetString(PyExc_TypeError,
                        "Expression tuples must contain a name string as first item.");
        return false;
    }
    std::string name;
    if (!read_text(name_object, name)) return false;
    if (PyUnicode_Check(value)) {
        std::string text;
        if (!read_text(value, text)) return false;
        expression.add_expression(std::move(name), std::move(text), 0);
        return true;
    }
    // Any second item that is not a str goes through PyFloat_AsDouble, so an int or anything with
    // __float__ is accepted; its error is replaced with this TypeError.
    double number = PyFloat_AsDouble(value);
    // -1.0 is a valid number, so only a pending error marks a failed conversion.
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError,
                        "Expression tuples must contain an expression string or float value as "
                        "second item.");
        return false;
    }
    // The number is stored as a constant entry without text; the expressions getter depends on
    // that empty text to report it as a float.
    expression.add_constant(std::move(name), number);
    return true;
}

// ------------------------------------------------------------------ dealloc
// (core_object_dealloc<ExpressionObject>)

// ------------------------------------------------------------------ init

int expression_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Both arguments are required.
    static const char* keywords[] = {"parameter", "expression", nullptr};
    PyObject* parameter = nullptr;
    PyObject* expression_argument = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Expression", const_cast<char**>(keywords),
                                     &parameter, &expression_argument)) {
        return -1;
    }
    std::vector<std::string> names;
    if (!parse_parameters(parameter, names)) return -1;
    // The core is built from the names alone, so its first entries are the parameters and
    // everything added below follows them.
    auto expression = std::make_shared<ostra::Expression>(names);
    // Only a list is taken item by item; any tuple is handed whole to add_expression_item, which
    // accepts it only as a (name, value) pair.
    if (PyList_Check(expression_argument)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(expression_argument); ++i) {
            if (!add_expression_item(*expression, PyList_GET_ITEM(expression_argument, i))) {
                return -1;
            }
        }
    } else if (!add_expression_item(*expression, expression_argument)) {
        return -1;
    }
    ostra::ErrorHandler error;
    // Compilation can fail in two ways: by an exception that call_core turns into a Python error,
    // or by a report in `error` that status_to_python_error raises.
    if (!call_core([&] { expression->compile(error); }) || status_to_python_error(error)) {
        return -1;
    }
    // The core is stored only after a successful compile.
    set_core<ExpressionObject>(self, std::move(expression));
    return 0;
}

// ------------------------------------------------------------------ call

PyObject* expression_object_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* expression = core_of<ExpressionObject>(self);
    if (!expression) return nullptr;
    size_t parameter_count = expression->parameter_count;
    Py_ssize_t positional = PyTuple_GET_SIZE(args);
    // Example: with parameters ["x", "y"], a call with three positional arguments raises this
    // error.
    if (static_cast<size_t>(positional) > parameter_count) {
        PyErr_Format(PyExc_RuntimeError,
                     "Expression has only %zu parameters, but %zd arguments were provided.",
                     parameter_count, positional);
        return nullptr;
    }
    // Parameters that are given neither positionally nor by keyword stay 0.0, so calling
    // Expression(["x", "y"], "x + y") with (1) evaluates with y = 0.
    std::vector<double> values(parameter_count, 0.0);
    std::vector<bool> given(parameter_count, false);
    for (Py_ssize_t i = 0; i < positional; ++i) {
        values[i] = PyFloat_AsDouble(PyTuple_GET_ITEM(args, i));
        // -1.0 is a legal argument, so only a pending error means the conversion failed.
        if (values[i] == -1.0 && PyErr_Occurred()) return nullptr;
        given[i] = true;
    }
    if (kwargs) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Keyword argument keys must be strings.");
                return nullptr;
            }
            std::string name;
            if (!read_text(key, name)) return nullptr;
            size_t index = 0;
            while (index < parameter_count && expression->entries[index].name != name) ++index;
            if (index == parameter_count) {
                PyErr_Format(PyExc_KeyError, "'%s' is not a valid parameter name.", name.c_str());
                return nullptr;
            }
            // A dict cannot repeat a key, so this only catches a parameter that was already given
            // positionally, such as x in a call with (1, x=2).
            if (given[index]) {
                PyErr_Format(PyExc_KeyError, "Parameter '%s' is already set.", name.c_str());
                return nullptr;
            }
            values[index] = PyFloat_AsDouble(value);
            if (values[index] == -1.0 && PyErr_Occurred()) {
                PyErr_SetString(PyExc_TypeError, "Keyword argument values must be floats.");
                return nullptr;
            }
            given[index] = true;
        }
    }
    expression->evaluate_vector(values);
    std::vector<double> results = expression->expression_values();
    // A single expression comes back as a plain float; several expressions give an array of every
    // expression value in entry order, such as [2., 3., 6.] in the docstring example.
    if (results.size() == 1) return PyFloat_FromDouble(results.front());
    return vector_to_array(results);
}

// ------------------------------------------------------------------ methods

PyObject* expression_object_copy(PyObject* self, PyObject*) {
    // The copy comes from make_expression_copy inside call_core, and expression_to_python wraps it
    // in a Python object.
    auto* expression = core_of<ExpressionObject>(self);
    if (!expression) return nullptr;
    std::shared_ptr<ostra::Expression> copy;
    if (!call_core([&] { copy = ostra::make_expression_copy(*expression); })) return nullptr;
    return expression_to_python(copy);
}

// The memo argument is ignored, so __deepcopy__ returns the same kind of copy as copy().
PyObject* expression_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return expression_object_copy(self, nullptr);
}

// ------------------------------------------------------------------ getset

PyObject* expression_object_get_parameters(PyObject* self, void*) {
    auto* expression = core_of<ExpressionObject>(self);
    if (!expression) return nullptr;
    // The list is sized up front and filled with PyList_SET_ITEM, which takes over each name's
    // reference; on a failed conversion the PyRef frees the partly filled list.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(expression->parameter_count)));
    if (!list) return nullptr;
    for (size_t i = 0; i < expression->parameter_count; ++i) {
        PyObject* name = text_to_python(expression->entries[i].name);
        if (!name) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
    }
    return list.release();
}

PyObject* expression_object_get_expressions(PyObject* self, void*) {
    auto* expression = core_of<ExpressionObject>(self);
    if (!expression) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    // Expression entries start right after the parameters.
    for (size_t i = expression->parameter_count; i < expression->entries.size(); ++i) {
        const ostra::ExpressionEntry& entry = expression->entries[i];
        PyRef name(text_to_python(entry.name));
        // An entry with empty text is a constant and is reported by its value, so ("a", 2) reads
        // back as ("a", 2.0).
        PyRef value(entry.text.empty() ? PyFloat_FromDouble(entry.value)
                                       : text_to_python(entry.text));
        if (!name || !value) return nullptr;
        // PyTuple_Pack takes its own references, and the PyRefs drop theirs when each iteration
        // ends.
        PyRef pair(PyTuple_Pack(2, name.get(), value.get()));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
}

// ------------------------------------------------------------------ documentation

const char expression_object_copy_doc[] =
    "copy($self)\n--\n\nCreate a copy of this expression.\n\nReturns:\n    New copy.";

// The documentation matches init and call: a str or a (name, str or float) tuple, and a list of
// those, where later expressions may use the names of earlier results.
const char expression_object_doc[] =
    "Expression(parameter, expression)\n--\n\n"
    "Numerical parametric expression object.\n\n"
    "Args:\n"
    "    parameter (str | Sequence[str]): Independent variable name or names.\n"
    "    expression (str | tuple[str, str | float] | Sequence[str | tuple[str, str | float]]):\n"
    "      Expression or expressions to evaluate as a function of the\n"
    "      parameters. Multiple expressions are evaluated in sequence and\n"
    "      earlier results are available to later expressions by name.\n\n"
    "The expression language supports:\n\n"
    "- Constants: e, pi\n"
    "- Operators: +, -, *, /, % and ^ (exponent)\n"
    "- Functions: abs, acos, and, asin, atan2, atan, ceil, cos, cosh, exp,\n"
    "  floor, if, ln, log (same as ln), log10, max, min, or, pow, sin, sinh,\n"
    "  sqrt, tan, tanh\n"
    "- max and min take exactly 2 arguments\n"
    "- if(a, b, c) is b when a > 0, else c; and(a, b) is b when a > 0, else\n"
    "  a; or(a, b) is a when a > 0, else b\n\n"
    "Example:\n"
    "    >>> expression = vl.Expression(\"u\", \"2 * u\")\n"
    "    >>> expression(1.5)\n"
    "    3.0\n"
    "    >>> expression = vl.Expression(\"u\", [(\"a\", 2), (\"b\", \"u^(a - 1)\"), \"a * b\"])\n"
    "    >>> expression(3)\n"
    "    array([2., 3., 6.])\n"
    "    >>> expression = vl.Expression([\"x\", \"y\"], [\"sqrt(x^2 + y^2)\", \"atan2(y, x)\"])\n"
    "    >>> expression(1, -1)\n"
    "    array([ 1.41421356, -0.78539816])";

// copy and __copy__ share one function; __deepcopy__ is registered with arguments so that Python's
// deepcopy can pass a memo, which is then ignored.
PyMethodDef expression_object_methods[] = {
    {"copy", method_cast<expression_object_copy>(), METH_NOARGS, expression_object_copy_doc},
    {"__copy__", method_cast<expression_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCopy of this object, as copy()."},
    {"__deepcopy__", method_cast<expression_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     expression_object_copy_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef expression_object_getset[] = {
    {"parameters", expression_object_get_parameters, nullptr,
     "list[str]: Object parameters as a list (read only).", nullptr},
    {"expressions", expression_object_get_expressions, nullptr,
     "list[tuple[str, str | float]]: Object expressions as a list (read only).", nullptr},
    CORE_OBJECT_GETSETS(ExpressionObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* expression_to_python(const std::shared_ptr<ostra::Expression>& expression) {
    return core_to_python<ExpressionObject>(&expression_type, expression);
}

bool add_unnamed_expression(ostra::Expression& target, PyObject* object, const char* name,
                            bool required) {
    // is_none_argument decides how None or an absent object is handled for `name`; a true result
    // returns false and leaves any error it set.
    if (is_none_argument(object, name, required)) return false;
    if (PyObject_TypeCheck(object, &expression_type)) {
        auto* source = core_of<ExpressionObject>(object);
        if (!source) return false;
        // Filling an expression from itself does nothing, which also avoids reading source entries
        // while assign_content replaces them.
        if (source == &target) return true;
        return call_core([&] {
            ostra::Expression content;
            content.parameter_count = source->parameter_count;
            for (const auto& entry : source->entries) {
                // Only each entry's name, text and value are carried over; the target keeps the
                // source's split between parameters and expressions.
                content.entries.push_back({entry.name, entry.text, entry.value, nullptr});
            }
            target.assign_content(std::move(content));
            ostra::ErrorHandler ignored;
            // Compile errors are discarded here, and the result is only call_core's success.
            target.compile(ignored);
        });
    }
    if (PyUnicode_Check(object)) {
        std::string text;
        if (!read_text(object, text)) return false;
        target.add_expression(unnamed_name(target), std::move(text), 0);
        return true;
    }
    // Anything that is neither an Expression nor a str is read as a number and appended as a
    // constant under an unnamed_<n> name.
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    target.add_constant(unnamed_name(target), value);
    return true;
}

// ------------------------------------------------------------------ type object

PyTypeObject expression_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Expression",                      /* tp_name */
    sizeof(ExpressionObject),                   /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<ExpressionObject>,      /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<ExpressionObject>>,         /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    guarded<expression_object_call>,                     /* tp_call */
    guarded<core_object_str<ExpressionObject>>,          /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    expression_object_doc,                      /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<core_object_richcompare<ExpressionObject, &expression_type>>, /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    expression_object_methods,                  /* tp_methods */
    nullptr,                                    /* tp_members */
    expression_object_getset,                   /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<expression_object_init>,                     /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    nullptr,                            /* tp_free */
    nullptr,                            /* tp_is_gc */
    nullptr,                            /* tp_bases */
    nullptr,                            /* tp_mro */
    nullptr,                            /* tp_cache */
    nullptr,                            /* tp_subclasses */
    nullptr,                            /* tp_weaklist */
    nullptr,                            /* tp_del */
    0,                                  /* tp_version_tag */
    nullptr,                            /* tp_finalize */
    nullptr,                            /* tp_vectorcall */
    0,                                  /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                  /* tp_versions_used */
#endif
};

}  // namespace veltrane
