/*
 * Exposes three frequency-dependent terminal matrix kinds to Python as types built from one
 * template implementation. Kind<Matrix> supplies what differs per kind (docs, the type object,
 * copying and equality). Binding<Matrix> holds the constructor, methods, getters, subscript and
 * the conversion between Python objects and shared_ptr cores. Tables<Matrix> collects these into
 * the method, getset and mapping tables that make_type wires into each PyTypeObject. The Y and Z
 * types each gain one extra method, written into a reserved method row during static
 * initialization, that returns the other kind.
 */
#include "python/terminal_matrix_objects.hpp"

#include <string>

#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"
#include "python/terminal_object.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ElementKey = std::pair<std::string, std::string>;

// The member documentation of a kind, naming the matrix by its short name.
#define TERMINAL_MATRIX_DOCS(NAME)                                                          \
    static constexpr const char* symmetric_doc =                                            \
        "force_symmetric($self)\n--\n\nForce this " NAME                                     \
        " matrix to be symmetric.\n\nReciprocity is ensured by averaging transposed entries " \
        "(if both are\npresent) or filling in missing elements.";                           \
    static constexpr const char* frequencies_doc =                                          \
        "ndarray: " NAME " matrix frequencies (read only).";                                \
    static constexpr const char* wavelengths_doc =                                          \
        "ndarray: " NAME " matrix wavelengths (read only).";                                \
    static constexpr const char* elements_doc =                                             \
        "dict[tuple[str, str], ndarray]: " NAME " matrix elements (read only).";            \
    static constexpr const char* terminals_doc =                                            \
        "dict[str, Terminal | None]: " NAME " matrix terminals (read only).";

// What differs between the three kinds.
template <class Matrix>
struct Kind;

// Y and Z share terminal_matrices_equal for equality, while MNA uses its own comparison and each
// kind has its own copy factory.
template <>
struct Kind<ostra::YMatrix> {
    static constexpr const char* summary = "Nodal admittance matrix (Y matrix).";
    TERMINAL_MATRIX_DOCS("Y")
    static PyTypeObject* type() { return &y_matrix_type; }
    static std::shared_ptr<ostra::YMatrix> copy(const ostra::YMatrix& m) {
        return ostra::make_y_matrix_copy(m);
    }
    static bool equal(const ostra::YMatrix& a, const ostra::YMatrix& b) {
        return ostra::terminal_matrices_equal(a, b);
    }
};

template <>
struct Kind<ostra::ZMatrix> {
    static constexpr const char* summary = "Nodal impedance matrix (Z matrix).";
    TERMINAL_MATRIX_DOCS("Z")
    static PyTypeObject* type() { return &z_matrix_type; }
    static std::shared_ptr<ostra::ZMatrix> copy(const ostra::ZMatrix& m) {
        return ostra::make_z_matrix_copy(m);
    }
    static bool equal(const ostra::ZMatrix& a, const ostra::ZMatrix& b) {
        return ostra::terminal_matrices_equal(a, b);
    }
};

template <>
struct Kind<ostra::MNAMatrix> {
    static constexpr const char* summary = "Modified Nodal Analysis (MNA) matrix.";
    TERMINAL_MATRIX_DOCS("MNA")
    static PyTypeObject* type() { return &mna_matrix_type; }
    static std::shared_ptr<ostra::MNAMatrix> copy(const ostra::MNAMatrix& m) {
        return ostra::make_mna_matrix_copy(m);
    }
    static bool equal(const ostra::MNAMatrix& a, const ostra::MNAMatrix& b) {
        return ostra::mna_matrices_equal(a, b);
    }
};

template <class Matrix>
struct Binding {
    using Record = TerminalMatrixObject<Matrix>;
    // This name from the core type names the type in PyArg_ParseTupleAndKeywords errors and starts
    // every element label used in error messages.
    static constexpr const char* type_name = Matrix::Kind::type_name;

    // Wraps an existing core in a new Python object of this kind's type, so core results can be
    // returned without running init.
    static PyObject* to_python(const std::shared_ptr<Matrix>& matrix) {
        return core_to_python<Record>(Kind<Matrix>::type(), matrix);
    }

    // Only real dicts (or subclasses) pass PyDict_Check, so other mapping types are rejected with
    // TypeError. The first bad key or value stops parsing, and any terminals already added stay in
    // the half-built matrix, which init then discards.
    static bool parse_terminals(PyObject* terminals, Matrix& matrix) {
        if (!PyDict_Check(terminals)) {
            PyErr_SetString(
                PyExc_TypeError,
                "Argument 'terminals' must be a mapping of terminal names to terminal instances.");
            return false;
        }
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(terminals, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Keys in 'terminals' must be strings.");
                return false;
            }
            // The UTF-8 buffer belongs to the key string, and emplace copies it into a std::string
            // before the dict moves on.
            const char* name = PyUnicode_AsUTF8(key);
            if (!name) return false;
            // A None value records the name with a null terminal; get_terminals later reports such
            // entries as None.
            if (value == Py_None) {
                matrix.terminals.emplace(name, nullptr);
            } else if (PyObject_TypeCheck(value, &terminal_type)) {
                std::shared_ptr<ostra::Terminal> terminal = terminal_from_python(value);
                if (!terminal) return false;
                matrix.terminals.emplace(name, std::move(terminal));
            } else {
                PyErr_Format(PyExc_TypeError, "'terminals[%s]' must be a Terminal instance or None.",
                             name);
                return false;
            }
        }
        return true;
    }

    // Each element needs a key of two strings and a complex sequence exactly as long as
    // frequencies, so frequencies must already be parsed. For example, frequencies [1e9, 2e9] with
    // elements {('a','b'): [1, 2, 3]} fails with "... elements['a', 'b'] has length 3, but
    // 'frequencies' has length 2".
    static bool parse_elements(PyObject* elements, Matrix& matrix) {
        if (!PyDict_Check(elements)) {
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'elements' must be a mapping of terminal tuples to value "
                            "arrays.");
            return false;
        }
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(elements, &position, &key, &value)) {
            ElementKey element;
            if (!parse_terminal_key(key, element)) return false;
            // The label names the exact entry in errors from parse_complex_sequence and from the
            // length check below.
            std::string label = std::string(type_name) + " elements['" + element.first + "', '" +
                                element.second + "']";
            auto values = parse_complex_sequence(value, label.c_str(), true);
            // parse_complex_sequence reports failure only through the Python error state, so that
            // state is checked instead of the returned vector.
            if (PyErr_Occurred()) return false;
            if (values.size() != matrix.frequencies.size()) {
                PyErr_Format(
                    PyExc_ValueError,
                    "%s has length %zu, but 'frequencies' has length %zu: same size expected.",
                    label.c_str(), values.size(), matrix.frequencies.size());
                return false;
            }
            matrix.elements.emplace(element, std::move(values));
            // emplace never overwrites, so a terminal already given in 'terminals' keeps its
            // object. Names that appear only in element keys are added with a null terminal so
            // subscript accepts them.
            matrix.terminals.emplace(element.first, nullptr);
            matrix.terminals.emplace(element.second, nullptr);
        }
        return true;
    }

    // Element keys are read the same way in the constructor and in subscripting, giving both the
    // same error text.
    static bool parse_terminal_key(PyObject* key, ElementKey& element) {
        return parse_string_pair(
            key, "Keys in 'elements' must be sequences of 2 strings: terminal1, terminal2.",
            element);
    }

    // Frequencies are parsed first because parse_elements checks lengths against them. Terminals
    // are parsed before elements so that explicit Terminal objects win over the null placeholders
    // parse_elements adds. The core is attached to self only after every step succeeds, so a
    // failed init leaves no partial matrix on the object.
    static int init(PyObject* self, PyObject* args, PyObject* kwargs) {
        static const char* keywords[] = {"frequencies", "elements", "terminals", nullptr};
        // Built once per kind on first call. 'OO|O' makes frequencies and elements required and
        // terminals optional, and the text after ':' names the function in argument errors.
        static const std::string format = std::string("OO|O:") + type_name;
        PyObject* frequencies = nullptr;
        PyObject* elements = nullptr;
        // Defaulting to None lets an omitted argument and an explicit terminals=None both skip
        // parse_terminals.
        PyObject* terminals = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(),
                                         const_cast<char**>(keywords), &frequencies, &elements,
                                         &terminals))
            return -1;
        auto matrix = std::make_shared<Matrix>();
        matrix->frequencies = parse_real_sequence(frequencies, "frequencies", true);
        if (PyErr_Occurred()) return -1;
        if (terminals != Py_None && !parse_terminals(terminals, *matrix)) return -1;
        if (!parse_elements(elements, *matrix)) return -1;
        set_core<Record>(self, std::move(matrix));
        return 0;
    }

    // call_core runs the kind's copy factory so that a failure inside it becomes a Python error
    // and the method returns null instead of a result.
    static PyObject* copy(PyObject* self, PyObject*) {
        auto* matrix = core_of<Record>(self);
        if (!matrix) return nullptr;
        std::shared_ptr<Matrix> result;
        if (!call_core([&] { result = Kind<Matrix>::copy(*matrix); })) return nullptr;
        return to_python(result);
    }

    // The memo and any arguments are ignored. __deepcopy__ returns the same result as copy().
    static PyObject* deepcopy(PyObject* self, PyObject*, PyObject*) { return copy(self, nullptr); }

    // Changes the core in place, and returns self with a new reference so calls can be chained.
    static PyObject* force_symmetric(PyObject* self, PyObject*) {
        auto* matrix = core_of<Record>(self);
        if (!matrix) return nullptr;
        if (!call_core([&] { matrix->force_symmetric(); })) return nullptr;
        return Py_NewRef(self);
    }

    // Tries a stored element first. If none is stored, each name in the pair must be a known
    // terminal, otherwise KeyError. For two known terminals with no stored entry it returns zeros:
    // with terminals {'a','b'} and only ('a','a') stored over 3 frequencies, m['a','b'] gives
    // three complex zeros, while m['a','c'] raises KeyError naming 'c'.
    static PyObject* subscript(PyObject* self, PyObject* key) {
        auto* matrix = core_of<Record>(self);
        if (!matrix) return nullptr;
        ElementKey element;
        if (!parse_terminal_key(key, element)) return nullptr;
        auto found = matrix->elements.find(element);
        if (found != matrix->elements.end()) return complex_vector_to_array(found->second);
        for (const std::string* name : {&element.first, &element.second}) {
            if (!matrix->terminals.count(*name)) {
                PyRef text(PyUnicode_FromFormat("'%s' is not a valid terminal name.", name->c_str()));
                // If the message itself could not be built, the error set while building it is
                // left as the exception.
                if (text) PyErr_SetObject(PyExc_KeyError, text.get());
                return nullptr;
            }
        }
        return zero_complex_array(matrix->frequencies.size());
    }

    // Only == and != against the same kind are handled. Ordering, or comparing with any other
    // type, gives NotImplemented so Python can try the other operand. The equality result is
    // flipped for !=.
    static PyObject* richcompare(PyObject* self, PyObject* other, int op) {
        if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Kind<Matrix>::type()))
            Py_RETURN_NOTIMPLEMENTED;
        auto* a = core_of<Record>(self);
        if (!a) return nullptr;
        auto* b = core_of<Record>(other);
        if (!b) return nullptr;
        return PyBool_FromLong(Kind<Matrix>::equal(*a, *b) == (op == Py_EQ));
    }

    static PyObject* get_frequencies(PyObject* self, void*) {
        auto* matrix = core_of<Record>(self);
        return matrix ? vector_to_array(matrix->frequencies) : nullptr;
    }

    static PyObject* get_wavelengths(PyObject* self, void*) {
        auto* matrix = core_of<Record>(self);
        // Wavelengths are derived from the stored frequencies on each access, not stored in the
        // core.
        return matrix ? wavelengths_to_array(matrix->frequencies) : nullptr;
    }

    static PyObject* get_elements(PyObject* self, void*) {
        auto* matrix = core_of<Record>(self);
        return matrix ? element_map_to_dict(matrix->elements) : nullptr;
    }

    // Builds a fresh dict on each access, so changes to it do not reach the core. PyRef releases
    // the partial dict and value if any insertion fails.
    static PyObject* get_terminals(PyObject* self, void*) {
        auto* matrix = core_of<Record>(self);
        if (!matrix) return nullptr;
        PyRef dict(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& [name, terminal] : matrix->terminals) {
            PyRef value(terminal ? terminal_to_python(terminal) : Py_NewRef(Py_None));
            if (!value || PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0)
                return nullptr;
        }
        return dict.release();
    }

    // Returns null with no exception set for an object of another type. For an instance of this
    // type whose core is unset, it calls raise_uninitialized and then returns that null core, so
    // callers must check the Python error state to tell the two cases apart.
    static std::shared_ptr<Matrix> from_python(PyObject* object) {
        if (!PyObject_TypeCheck(object, Kind<Matrix>::type())) return nullptr;
        const auto& core = reinterpret_cast<Record*>(object)->core;
        if (!core) raise_uninitialized(object);
        return core;
    }
};

// Y to Z and Z to Y by inversion at each frequency.
template <class From, class To, auto invert>
PyObject* inverted(PyObject* self, PyObject*) {
    // The error handler collects problems reported by the inversion. They are turned into a Python
    // exception only after call_core has returned normally.
    auto* matrix = core_of<TerminalMatrixObject<From>>(self);
    if (!matrix) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<To> result;
    if (!call_core([&] { result = invert(*matrix, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Binding<To>::to_python(result);
}

constexpr auto y_matrix_to_z_matrix =
    inverted<ostra::YMatrix, ostra::ZMatrix, ostra::y_to_z_matrix>;
constexpr auto z_matrix_to_y_matrix =
    inverted<ostra::ZMatrix, ostra::YMatrix, ostra::z_to_y_matrix>;

// Method rows shared by the three kinds; `extra` is the kind's conversion (or the end row).
template <class Matrix>
struct Tables {
    using B = Binding<Matrix>;
    using K = Kind<Matrix>;

    // Six rows: index 4 starts as a terminator and index 5 is the real end. add_conversion_rows
    // overwrites index 4 for Y and Z, while MNA keeps it null, so its table ends after
    // force_symmetric.
    static inline PyMethodDef methods[] = {
        {"copy", method_cast<B::copy>(), METH_NOARGS, "copy($self)\n--\n\nCreate a copy."},
        {"__copy__", method_cast<B::copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCopy of this object, as copy()."},
        {"__deepcopy__", method_cast<B::deepcopy>(), METH_VARARGS | METH_KEYWORDS, nullptr},
        {"force_symmetric", method_cast<B::force_symmetric>(), METH_NOARGS, K::symmetric_doc},
        {nullptr, nullptr, 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };

    // Only properties and _id have setters. Writing to any other attribute in this table raises an
    // error from the getset descriptor.
    static inline PyGetSetDef getset[] = {
        {"frequencies", B::get_frequencies, nullptr, K::frequencies_doc, nullptr},
        {"wavelengths", B::get_wavelengths, nullptr, K::wavelengths_doc, nullptr},
        {"elements", B::get_elements, nullptr, K::elements_doc, nullptr},
        {"terminals", B::get_terminals, nullptr, K::terminals_doc, nullptr},
        {"properties", get_properties<typename B::Record>, set_properties<typename B::Record>,
         "Properties: Object properties.", nullptr},
        {"_id", get_id<typename B::Record>, set_id<typename B::Record>, "Internal object ID.",
         nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };

    // Only subscript is provided, so len() and item assignment are unsupported on these objects.
    static inline PyMappingMethods mapping = {
        nullptr,        /* mp_length */
        guarded<B::subscript>,   /* mp_subscript */
        nullptr,        /* mp_ass_subscript */
    };
};

// The type objects store a pointer to the methods array, not a copy, so these rows are seen as
// long as they are written before the types are readied. Index 4 must stay below the final
// terminator row.
bool add_conversion_rows() {
    Tables<ostra::YMatrix>::methods[4] = {
        "to_z_matrix", method_cast<y_matrix_to_z_matrix>(), METH_NOARGS,
        "to_z_matrix($self)\n--\n\nConvert this Y matrix to a Z matrix by inversion.\n\n"
        "Z = Y^(-1)\n\nReturns:\n    ZMatrix: The inverse matrix."};
    Tables<ostra::ZMatrix>::methods[4] = {
        "to_y_matrix", method_cast<z_matrix_to_y_matrix>(), METH_NOARGS,
        "to_y_matrix($self)\n--\n\nConvert this Z matrix to a Y matrix by inversion.\n\n"
        "Returns:\n    YMatrix: The inverse matrix."};
    return true;
}
// Initializing this namespace-scope constant forces add_conversion_rows to run during static
// initialization.
const bool conversion_rows_added = add_conversion_rows();

PyDoc_STRVAR(y_matrix_doc,
             "YMatrix(frequencies, elements, terminals=None)\n--\n\n"
             "Nodal admittance matrix (Y matrix).\n\n"
             "A frequency-dependent nodal admittance matrix whose terminals correspond to circuit "
             "nodes. It can be returned from `LumpedModel.start_mna`; with a `port_map` the lumped "
             "model extracts port parameters and converts it to an S matrix.\n\n"
             "Args:\n"
             "    frequencies (Sequence[float]): Frequencies in hertz.\n"
             "    elements (dict[tuple[str, str], Sequence[complex]]): Values per (terminal1, "
             "terminal2) pair, one per frequency.\n"
             "    terminals (dict[str, Terminal | None] | None): Terminals by name.\n\n"
             "Example:\n"
             "    >>> f = [1e9, 2e9, 5e9]\n"
             "    >>> g = 1 / 100\n"
             "    >>> y = YMatrix(f, {('in', 'in'): [g] * 3, ('in', 'out'): [-g] * 3,\n"
             "    ...                 ('out', 'in'): [-g] * 3,\n"
             "    ...                 ('out', 'out'): [g - 2j * 3.141592653589793 * x * 1e-12 "
             "for x in f]})");
PyDoc_STRVAR(z_matrix_doc,
             "ZMatrix(frequencies, elements, terminals=None)\n--\n\n"
             "Nodal impedance matrix (Z matrix).\n\n"
             "A frequency-dependent nodal impedance matrix whose terminals correspond to circuit "
             "nodes. It can be returned from `LumpedModel.start_mna`; with a `port_map` the lumped "
             "model extracts port parameters and converts it to an S matrix.\n\n"
             "Args:\n"
             "    frequencies (Sequence[float]): Frequencies in hertz.\n"
             "    elements (dict[tuple[str, str], Sequence[complex]]): Values per (terminal1, "
             "terminal2) pair, one per frequency.\n"
             "    terminals (dict[str, Terminal | None] | None): Terminals by name.\n\n"
             "Example:\n"
             "    >>> z = ZMatrix([1e9], {('T0', 'T0'): [50], ('T0', 'T1'): [25]})");
PyDoc_STRVAR(mna_matrix_doc,
             "MNAMatrix(frequencies, elements, terminals=None)\n--\n\n"
             "Modified Nodal Analysis (MNA) matrix.\n\n"
             "A frequency-dependent MNA stamp, as returned by `LumpedModel.start_mna`; "
             "S parameters are extracted from it by a port-augmented MNA solve.\n\n"
             "Args:\n"
             "    frequencies (Sequence[float]): Frequencies in hertz.\n"
             "    elements (dict[tuple[str, str], Sequence[complex]]): Values per (terminal1, "
             "terminal2) pair, one per frequency.\n"
             "    terminals (dict[str, Terminal | None] | None): Terminals by name.\n\n"
             "Example:\n"
             "    >>> f = [1e9, 5e9, 10e9]\n"
             "    >>> g = [1 / 50] * 3\n"
             "    >>> mna = MNAMatrix(f, {('t1', 't1'): g, ('t2', 't2'): g,\n"
             "    ...                     ('t1', 't2'): [-x for x in g], ('t2', 't1'): [-x for x in "
             "g]})");

// Returns the whole PyTypeObject by value as an aggregate in slot order, so any added or reordered
// slot must match the Python headers. Several slots are wrapped in guarded. With only
// Py_TPFLAGS_DEFAULT the types cannot be subclassed from Python and do not take part in garbage
// collection. PyType_GenericNew allocates the object and init attaches the core. tp_versions_used
// exists only from Python 3.13, hence the version guard.
template <class Matrix>
PyTypeObject make_type(const char* name, const char* doc) {
    using B = Binding<Matrix>;
    using T = Tables<Matrix>;
    return {
        PyVarObject_HEAD_INIT(nullptr, 0)
        name,                                          /* tp_name */
        sizeof(typename B::Record),                    /* tp_basicsize */
        0,                                             /* tp_itemsize */
        core_object_dealloc<typename B::Record>,       /* tp_dealloc */
        0,                                             /* tp_vectorcall_offset */
        nullptr,                                       /* tp_getattr */
        nullptr,                                       /* tp_setattr */
        nullptr,                                       /* tp_as_async */
        guarded<core_object_repr<typename B::Record>>,          /* tp_repr */
        nullptr,                                       /* tp_as_number */
        nullptr,                                       /* tp_as_sequence */
        &T::mapping,                                   /* tp_as_mapping */
        nullptr,                                       /* tp_hash */
        nullptr,                                       /* tp_call */
        guarded<core_object_str<typename B::Record>>,           /* tp_str */
        nullptr,                                       /* tp_getattro */
        nullptr,                                       /* tp_setattro */
        nullptr,                                       /* tp_as_buffer */
        Py_TPFLAGS_DEFAULT,                            /* tp_flags */
        doc,                                           /* tp_doc */
        nullptr,                                       /* tp_traverse */
        nullptr,                                       /* tp_clear */
        guarded<B::richcompare>,                                /* tp_richcompare */
        0,                                             /* tp_weaklistoffset */
        nullptr,                                       /* tp_iter */
        nullptr,                                       /* tp_iternext */
        T::methods,                                    /* tp_methods */
        nullptr,                                       /* tp_members */
        T::getset,                                     /* tp_getset */
        nullptr,                                       /* tp_base */
        nullptr,                                       /* tp_dict */
        nullptr,                                       /* tp_descr_get */
        nullptr,                                       /* tp_descr_set */
        0,                                             /* tp_dictoffset */
        guarded<B::init>,                                       /* tp_init */
        nullptr,                                       /* tp_alloc */
        PyType_GenericNew,                             /* tp_new */
        nullptr,                                       /* tp_free */
        nullptr,                                       /* tp_is_gc */
        nullptr,                                       /* tp_bases */
        nullptr,                                       /* tp_mro */
        nullptr,                                       /* tp_cache */
        nullptr,                                       /* tp_subclasses */
        nullptr,                                       /* tp_weaklist */
        nullptr,                                       /* tp_del */
        0,                                             /* tp_version_tag */
        nullptr,                                       /* tp_finalize */
        nullptr,                                       /* tp_vectorcall */
        0,                                             /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
        0,                                             /* tp_versions_used */
#endif
    };
}

}  // namespace

// These globals are the objects returned by Kind::type(), and make_type points them at the static
// tables above.
PyTypeObject y_matrix_type = make_type<ostra::YMatrix>("veltrane.YMatrix", y_matrix_doc);
PyTypeObject z_matrix_type = make_type<ostra::ZMatrix>("veltrane.ZMatrix", z_matrix_doc);
PyTypeObject mna_matrix_type = make_type<ostra::MNAMatrix>("veltrane.MNAMatrix", mna_matrix_doc);

// Entry points for other binding files to wrap cores without seeing the Binding template.
PyObject* y_matrix_to_python(const std::shared_ptr<ostra::YMatrix>& m) {
    return Binding<ostra::YMatrix>::to_python(m);
}
PyObject* z_matrix_to_python(const std::shared_ptr<ostra::ZMatrix>& m) {
    return Binding<ostra::ZMatrix>::to_python(m);
}
PyObject* mna_matrix_to_python(const std::shared_ptr<ostra::MNAMatrix>& m) {
    return Binding<ostra::MNAMatrix>::to_python(m);
}
// These pass on from_python's contract: a null result may or may not come with a Python exception
// set.
std::shared_ptr<ostra::YMatrix> y_matrix_from_python(PyObject* object) {
    return Binding<ostra::YMatrix>::from_python(object);
}
std::shared_ptr<ostra::ZMatrix> z_matrix_from_python(PyObject* object) {
    return Binding<ostra::ZMatrix>::from_python(object);
}
std::shared_ptr<ostra::MNAMatrix> mna_matrix_from_python(PyObject* object) {
    return Binding<ostra::MNAMatrix>::from_python(object);
}

}  // namespace veltrane
