// What the three Python solid types share: lookups, copies, operators, text and comparison.

#include "core/structure_dispatch.hpp"
#include "python/fathom_base_model.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/solid_fathom.hpp"
#include "python/solid_objects.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::BooleanOperation;
using ostra::Structure3D;
using ostra::Structure3DSet;

// The core solid held by an instance of any solid type, or null.
Structure3D* held_solid(PyObject* object) {
    // Returns a raw pointer without sharing ownership. The type check also accepts subclasses; an
    // instance without a core gives null.
    if (PyObject_TypeCheck(object, &polyhedron_type))
        return reinterpret_cast<PolyhedronObject*>(object)->core.get();
    if (PyObject_TypeCheck(object, &extruded_type))
        return reinterpret_cast<ExtrudedObject*>(object)->core.get();
    if (PyObject_TypeCheck(object, &constructive_solid_type))
        return reinterpret_cast<ConstructiveSolidObject*>(object)->core.get();
    return nullptr;
}

PyObject* unrecognized() {
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized 3D structure type.");
    return nullptr;
}

// Each call gets its own core memo, so Python's `__deepcopy__` memo is never consulted. The copy
// is wrapped by kind into a Python object.
PyObject* copy_solid(PyObject* self, bool deep) {
    auto solid = structure3d_from_python(self);
    if (!solid) return unrecognized();
    ostra::DeepCopyMemo memo;
    std::shared_ptr<Structure3D> copy;
    if (!call_core([&] { copy = solid->copy(deep, memo); })) return nullptr;
    return structure3d_to_python(copy);
}

// True for the int 0 and for False, an int subclass. A conversion error from `PyObject_IsTrue`
// yields false.
bool is_zero_int(PyObject* object) { return PyLong_Check(object) && !PyObject_IsTrue(object); }

// Union of all the operands of a constructive solid whose result is that union; otherwise the
// solid alone.
Structure3DSet flatten_operand(const std::shared_ptr<Structure3D>& solid) {
    // A Union, a SymmetricDifference with an empty first side, or a Difference or
    // SymmetricDifference with an empty second side equals the union of its operands. Such a solid
    // contributes all of them as members, so `(a + b) + c` gives one flat set {a, b, c}.
    if (solid->kind == ostra::Structure3DKind::ConstructiveSolid) {
        const auto& c = static_cast<const ostra::ConstructiveSolid&>(*solid);
        const bool union_like =
            c.operation == BooleanOperation::Union ||
            (c.operation == BooleanOperation::SymmetricDifference && c.operand1.empty()) ||
            ((c.operation == BooleanOperation::Difference ||
              c.operation == BooleanOperation::SymmetricDifference) &&
             c.operand2.empty());
        if (union_like) {
            Structure3DSet set = c.operand1;
            set.insert(c.operand2.begin(), c.operand2.end());
            return set;
        }
    }
    return Structure3DSet{solid};
}

// Equality of two solids for the operators; a medium that cannot be compared counts as unequal.
bool solids_equal(const Structure3D& a, const Structure3D& b) {
    // Comparing media can set a Python error. The operators clear it and treat the solids as
    // different.
    const bool equal = ostra::structures3d_equal(a, b);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return equal;
}

PyObject* combine(PyObject* a, PyObject* b, BooleanOperation operation) {
    if (operation == BooleanOperation::Union) {
        // Lets `sum(solids)` work. Python first computes 0 + a, and this returns `a` itself.
        if (is_zero_int(b)) return Py_NewRef(a);
        if (is_zero_int(a)) return Py_NewRef(b);
    }
    auto sa = structure3d_from_python(a);
    auto sb = structure3d_from_python(b);
    if (!sa || !sb) {
        PyErr_SetString(PyExc_RuntimeError, "Operation can only be performed between 3D structures.");
        return nullptr;
    }
    // Equal operands never build a new solid. Union and intersection return `a`, while difference
    // and symmetric difference return None for the empty result.
    if (solids_equal(*sa, *sb)) {
        if (operation == BooleanOperation::Union || operation == BooleanOperation::Intersection)
            return Py_NewRef(a);
        Py_RETURN_NONE;
    }
    Structure3DSet set_a = flatten_operand(sa);
    Structure3DSet set_b = flatten_operand(sb);
    std::shared_ptr<ostra::ConstructiveSolid> result;
    switch (operation) {
        case BooleanOperation::Union:
            set_a.insert(set_b.begin(), set_b.end());
            // The result takes the left operand's medium in every branch.
            result = ostra::make_constructive_solid(set_a, {}, operation, sa->medium);
            break;
        case BooleanOperation::Difference:
            // Members of the left set also found in the right set are dropped. If none remain, the
            // result is None; otherwise the whole right set stays as the part subtracted.
            for (const auto& solid : set_b) set_a.erase(solid);
            if (set_a.empty()) Py_RETURN_NONE;
            result = ostra::make_constructive_solid(set_a, set_b, operation, sa->medium);
            break;
        case BooleanOperation::Intersection:
            // Intersecting identical member sets gives their union: `(p + q) * (q + p)` becomes a
            // union of p and q.
            if (set_a == set_b)
                result = ostra::make_constructive_solid(set_a, {}, BooleanOperation::Union,
                                                        sa->medium);
            else
                result = ostra::make_constructive_solid(set_a, set_b, operation, sa->medium);
            break;
        case BooleanOperation::SymmetricDifference:
            if (set_a == set_b) Py_RETURN_NONE;
            result = ostra::make_constructive_solid(set_a, set_b, operation, sa->medium);
            break;
    }
    return constructive_solid_to_python(result);
}

// Python may call these with the solid on either side, which is why `combine` checks both operands
// for the int 0.
PyObject* solid_add(PyObject* a, PyObject* b) { return combine(a, b, BooleanOperation::Union); }
PyObject* solid_subtract(PyObject* a, PyObject* b) {
    return combine(a, b, BooleanOperation::Difference);
}
PyObject* solid_multiply(PyObject* a, PyObject* b) {
    return combine(a, b, BooleanOperation::Intersection);
}
PyObject* solid_xor(PyObject* a, PyObject* b) {
    return combine(a, b, BooleanOperation::SymmetricDifference);
}

}  // namespace

// Returns the instance's own shared pointer, so changes to it show on the Python object.
std::shared_ptr<Structure3D> structure3d_from_python(PyObject* object) {
    if (PyObject_TypeCheck(object, &polyhedron_type))
        return reinterpret_cast<PolyhedronObject*>(object)->core;
    if (PyObject_TypeCheck(object, &extruded_type))
        return reinterpret_cast<ExtrudedObject*>(object)->core;
    if (PyObject_TypeCheck(object, &constructive_solid_type))
        return reinterpret_cast<ConstructiveSolidObject*>(object)->core;
    return nullptr;
}

PyObject* structure3d_to_python(const std::shared_ptr<Structure3D>& solid) {
    if (solid) {
        switch (solid->kind) {
            case ostra::Structure3DKind::Polyhedron:
                return polyhedron_to_python(std::static_pointer_cast<ostra::Polyhedron>(solid));
            case ostra::Structure3DKind::Extruded:
                return extruded_to_python(std::static_pointer_cast<ostra::Extruded>(solid));
            case ostra::Structure3DKind::ConstructiveSolid:
                return constructive_solid_to_python(
                    std::static_pointer_cast<ostra::ConstructiveSolid>(solid));
        }
    }
    return unrecognized();
}

PyObject* polyhedron_to_python(const std::shared_ptr<ostra::Polyhedron>& polyhedron) {
    return core_to_python<PolyhedronObject>(&polyhedron_type, polyhedron);
}

PyObject* extruded_to_python(const std::shared_ptr<ostra::Extruded>& solid) {
    return core_to_python<ExtrudedObject>(&extruded_type, solid);
}

PyObject* constructive_solid_to_python(const std::shared_ptr<ostra::ConstructiveSolid>& solid) {
    return core_to_python<ConstructiveSolidObject>(&constructive_solid_type, solid);
}

// + is union, - difference, * intersection and ^ symmetric difference. With the other slots null,
// other operators on solids raise TypeError.
PyNumberMethods solid_number_methods = {
    guarded<solid_add>,       /* nb_add */
    guarded<solid_subtract>,  /* nb_subtract */
    guarded<solid_multiply>,  /* nb_multiply */
    nullptr,         /* nb_remainder */
    nullptr,         /* nb_divmod */
    nullptr,         /* nb_power */
    nullptr,         /* nb_negative */
    nullptr,         /* nb_positive */
    nullptr,         /* nb_absolute */
    nullptr,         /* nb_bool */
    nullptr,         /* nb_invert */
    nullptr,         /* nb_lshift */
    nullptr,         /* nb_rshift */
    nullptr,         /* nb_and */
    guarded<solid_xor>,       /* nb_xor */
    nullptr,         /* nb_or */
    nullptr,         /* nb_int */
    nullptr,         /* nb_reserved */
    nullptr,         /* nb_float */
    nullptr,         /* nb_inplace_add */
    nullptr,         /* nb_inplace_subtract */
    nullptr,         /* nb_inplace_multiply */
    nullptr,         /* nb_inplace_remainder */
    nullptr,         /* nb_inplace_power */
    nullptr,         /* nb_inplace_lshift */
    nullptr,         /* nb_inplace_rshift */
    nullptr,         /* nb_inplace_and */
    nullptr,         /* nb_inplace_xor */
    nullptr,         /* nb_inplace_or */
    nullptr,         /* nb_floor_divide */
    nullptr,         /* nb_true_divide */
    nullptr,         /* nb_inplace_floor_divide */
    nullptr,         /* nb_inplace_true_divide */
    nullptr,         /* nb_index */
    nullptr,         /* nb_matrix_multiply */
    nullptr,         /* nb_inplace_matrix_multiply */
};

PyObject* solid_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    // "|p" takes any truth value for `deep` and defaults to a shallow copy.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", const_cast<char**>(keywords), &deep))
        return nullptr;
    return copy_solid(self, deep != 0);
}

PyObject* solid_shallow_copy(PyObject* self, PyObject*) { return copy_solid(self, false); }

PyObject* solid_deep_copy(PyObject* self, PyObject*, PyObject*) { return copy_solid(self, true); }

PyObject* solid_to_fathom(PyObject* self, PyObject*) {
    auto solid = structure3d_from_python(self);
    if (!solid) return unrecognized();
    PyRef geometry(structure3d_to_fathom(solid));
    if (!geometry) return nullptr;
    return make_fathom_structure(geometry.get(), solid->medium);
}

PyObject* solid_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering comparisons and objects of another exact type, subclasses included, return
    // NotImplemented.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != Py_TYPE(other)) Py_RETURN_NOTIMPLEMENTED;
    Structure3D* a = held_solid(self);
    Structure3D* b = held_solid(other);
    // The instance that lacks a core is the one reported.
    if (!a || !b) return raise_uninitialized(a ? other : self);
    const bool equal = ostra::structures3d_equal(*a, *b);
    // Unlike the operators, an error raised while comparing media propagates here.
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(equal == (op == Py_EQ));
}

PyObject* solid_str(PyObject* self) {
    Structure3D* solid = held_solid(self);
    if (!solid) return raise_uninitialized(self);
    const std::string text = solid->to_string(false);
    // "replace" keeps invalid UTF-8 in the text from making `str()` fail. Unlike `repr`, this path
    // does not go through `call_core`.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* solid_repr(PyObject* self) {
    Structure3D* solid = held_solid(self);
    if (!solid) return raise_uninitialized(self);
    std::string text;
    if (!call_core([&] { text = solid->to_string(true); })) return nullptr;
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* solid_get_medium(PyObject* self, void*) {
    Structure3D* solid = held_solid(self);
    if (!solid) return raise_uninitialized(self);
    // The getter and `to_fathom` call `fathom_object` with different flags, true here and false in
    // `make_fathom_structure`.
    return fathom_object(solid->medium, true);
}

int solid_set_medium(PyObject* self, PyObject* value, void*) {
    Structure3D* solid = held_solid(self);
    if (!solid) {
        raise_uninitialized(self);
        return -1;
    }
    // On deletion Python passes a null value, which is handed to `make_fathom_medium` like any
    // other. The setter always reports success.
    solid->medium = make_fathom_medium(value);
    return 0;
}

}  // namespace veltrane
