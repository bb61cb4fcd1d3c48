// The module function `basic_technology`: the built-in example technology.

#include <cmath>
#include <string>

#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/fathom_module.hpp"
#include "python/object_lookup.hpp"
#include "python/py_parametric_data.hpp"
#include "python/random_variable_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/technology_bindings.hpp"
#include "technology/basic_technology.hpp"

namespace veltrane {

namespace {

// A medium of the simulation package wrapped for the core; null with the Python error.
std::shared_ptr<ostra::Medium> wrap(PyObject* object) {
    // A null result means the package call failed. RuntimeError is set only when no Python error
    // is pending, so an existing error is kept.
    if (!object) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Default medium not available in material library.");
        return nullptr;
    }
    // PyRef owns the new reference and releases it after make_fathom_medium returns.
    PyRef owned(object);
    return make_fathom_medium(owned.get());
}

std::shared_ptr<ostra::Medium> library_medium(const char* material) {
    return wrap(fathom_material_lookup(fathom_module, material, "default"));
}

std::shared_ptr<ostra::Medium> permittivity_medium(double permittivity) {
    return wrap(fathom_medium_from_permittivity(fathom_module, permittivity));
}

// wrap consumes one reference, so a new one is taken to leave the module's own reference to its
// default medium intact.
std::shared_ptr<ostra::Medium> default_medium() { return wrap(Py_NewRef(fathom_module.default_medium)); }

enum class DefaultMedia { core, clad, trench, metal, top, substrate };

// Fills the optical and electrical media of one default kind. Returns false, with the Python error
// pending, when either is missing.
bool default_media(DefaultMedia kind, ostra::Media& media) {
    switch (kind) {
        case DefaultMedia::core:
        case DefaultMedia::substrate:
            media.optical = library_medium("cSi");
            // The electrical medium is built only after the optical lookup has succeeded, so a
            // failed lookup's error is not overwritten.
            media.electrical = media.optical ? permittivity_medium(12.3) : nullptr;
            break;
        case DefaultMedia::clad:
            media.optical = library_medium("SiO2");
            media.electrical = media.optical ? permittivity_medium(4.2) : nullptr;
            break;
        case DefaultMedia::metal:
            media.optical = library_medium("Cu");
            media.electrical = media.optical ? wrap(Py_NewRef(fathom_module.pec)) : nullptr;
            break;
        case DefaultMedia::trench:
        case DefaultMedia::top:
            media.optical = default_medium();
            // Trench and top use the same medium object in both roles.
            media.electrical = media.optical;
            break;
    }
    return media.optical && media.electrical;
}

// Through the shared converter: ValueError pending for lengths that do not convert.
int64_t positive_length(double micrometres) { return to_database_units(micrometres); }

// Zero fails, and so does NaN, because the comparison is false for it.
bool check_positive(double value, const char* name) {
    if (value > 0) return true;
    PyErr_Format(PyExc_ValueError, "'%s' must be positive.", name);
    return false;
}

// Zero passes: this check is used where a length may be absent, such as the metal thickness.
bool check_not_negative(double value, const char* name) {
    if (!(value < 0)) return true;
    PyErr_Format(PyExc_ValueError, "'%s' may not be negative.", name);
    return false;
}

// Sets `name` in `dict` to a new reference, which it consumes; false with the Python error.
bool set_item(PyObject* dict, const char* name, PyObject* value) {
    // A null value from a failed constructor makes this return false with that constructor's error
    // pending. PyDict_SetItemString takes its own reference, and PyRef drops the one passed in.
    PyRef owned(value);
    return owned && PyDict_SetItemString(dict, name, owned.get()) == 0;
}

}  // namespace

// The first line, followed by "--" and a blank line, is the text signature that CPython exposes to
// inspect.
const char basic_technology_doc[] =
    "basic_technology(*, core_medium=None, clad_medium=None, trench_medium=None, "
    "metal_medium=None, top_medium=None, substrate_medium=None, core_thickness=0.22, "
    "slab_thickness=0.07, metal_thickness=0.5, metal_separation=1.5, clad_thickness=1.5, "
    "box_thickness=2.0, port_z_gap=1.0, core_layer=(2, 0), slab_layer=(3, 0), clad_layer=(1, "
    "0), trench_layer=(4, 0), metal_layer=(5, 0), strip_width=0.5, rib_width=0.4, "
    "clad_width=1.0, cpw_width=3.6, cpw_gap=1.0, mask_dilation=0, sidewall_angle=0, "
    "core_fill=False, core_thickness_stdev=0.002, slab_thickness_stdev=0.005, "
    "clad_thickness_stdev=0.05, box_thickness_stdev=0.05, mask_dilation_stdev=0.005, "
    "sidewall_angle_stdev=2, use_parametric_cache=False)\n--\n\n"
    "Basic technology: a silicon waveguide stack with strip, rib and coplanar-waveguide port "
    "specifications.\n\n"
    "Media are simulation-package media, or dictionaries with \"optical\" and \"electrical\" "
    "media;\n"
    "lengths are in micrometres, with z = 0 at the bottom of the core.\n\n"
    "Args:\n"
    "    core_medium: Waveguide core (and the slab); None for crystalline silicon.\n"
    "    clad_medium: Buried oxide and cladding; None for silicon dioxide.\n"
    "    trench_medium: Deep trench; None for the package's default medium.\n"
    "    metal_medium: Metal layer; None for copper (a perfect conductor electrically).\n"
    "    top_medium: Background medium above the stack; None for the default medium.\n"
    "    substrate_medium: Substrate below the buried oxide; None for crystalline silicon.\n"
    "    core_thickness (float): Core height above z = 0.\n"
    "    slab_thickness (float): Slab height above z = 0.\n"
    "    metal_thickness (float): Metal height.\n"
    "    metal_separation (float): Gap between the core top and the metal bottom.\n"
    "    clad_thickness (float): Cladding above the core top.\n"
    "    box_thickness (float): Buried oxide below z = 0.\n"
    "    port_z_gap (float): Vertical margin of the optical ports above and below the core.\n"
    "    core_layer (str | tuple[int, int]): Drawing layer of the core.\n"
    "    slab_layer (str | tuple[int, int]): Drawing layer of the slab.\n"
    "    clad_layer (str | tuple[int, int]): Drawing layer of the cladding.\n"
    "    trench_layer (str | tuple[int, int]): Drawing layer of the deep trench.\n"
    "    metal_layer (str | tuple[int, int]): Drawing layer of the metal.\n"
    "    strip_width (float): Core width of the strip waveguide port specification.\n"
    "    rib_width (float): Core width of the rib waveguide port specification.\n"
    "    clad_width (float): Cladding margin on each side of a waveguide.\n"
    "    cpw_width (float): Signal width of the coplanar waveguide.\n"
    "    cpw_gap (float): Gap between signal and grounds of the coplanar waveguide.\n"
    "    mask_dilation (float): Dilation of the core and slab masks (negative shrinks them).\n"
    "    sidewall_angle (float): Sidewall angle (degrees) of the core and slab levels.\n"
    "    core_fill (bool): Fill the whole core level with core material and draw the etched\n"
    "      regions instead.\n"
    "    core_thickness_stdev (float): Standard deviation of the core thickness as a random\n"
    "      variable.\n"
    "    slab_thickness_stdev (float): Standard deviation of the slab thickness.\n"
    "    clad_thickness_stdev (float): Standard deviation of the cladding thickness.\n"
    "    box_thickness_stdev (float): Standard deviation of the buried oxide thickness.\n"
    "    mask_dilation_stdev (float): Standard deviation of the mask dilation.\n"
    "    sidewall_angle_stdev (float): Standard deviation of the sidewall angle.\n"
    "    use_parametric_cache (bool): Ignored (with a warning): this technology is never cached.\n"
    "\n"
    "Returns:\n"
    "    Technology: The new technology.";

PyObject* basic_technology_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // The order must match the format string below and the indices used to rebuild the stored
    // arguments. Lengths start at 6, widths at 18 and deviations at 26.
    static const char* keywords[] = {
        "core_medium", "clad_medium", "trench_medium", "metal_medium", "top_medium",
        "substrate_medium", "core_thickness", "slab_thickness", "metal_thickness",
        "metal_separation", "clad_thickness", "box_thickness", "port_z_gap", "core_layer",
        "slab_layer", "clad_layer", "trench_layer", "metal_layer", "strip_width", "rib_width",
        "clad_width", "cpw_width", "cpw_gap", "mask_dilation", "sidewall_angle", "core_fill",
        "core_thickness_stdev", "slab_thickness_stdev", "clad_thickness_stdev",
        "box_thickness_stdev", "mask_dilation_stdev", "sidewall_angle_stdev",
        "use_parametric_cache", nullptr};
    // Borrowed references from the parser. They stay null when a keyword is omitted.
    PyObject* media_objects[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    double core = 0.22, slab = 0.07, metal = 0.5, separation = 1.5, clad = 1.5, box = 2.0,
           gap = 1.0;
    PyObject* layer_objects[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    double strip = 0.5, rib = 0.4, clad_width = 1.0, cpw_width = 3.6, cpw_gap = 1.0;
    double dilation = 0.0, angle = 0.0;
    int core_fill = 0;
    // The deviations follow the order of keywords 26 to 31.
    double stdevs[6] = {0.002, 0.005, 0.05, 0.05, 0.005, 2.0};
    int use_cache = 0;
    // A call without arguments keeps every default and skips parsing. A call with keywords only
    // still needs an empty tuple, because the parser requires a tuple.
    if (args || kwargs) {
        PyRef empty;
        if (!args) {
            empty = PyRef(PyTuple_New(0));
            if (!empty) return nullptr;
            args = empty.get();
        }
        // "|" makes every argument optional and "$" makes them keyword-only. "O" takes objects,
        // "d" doubles and "p" truth values as int. The text after ":" names the function in error
        // messages.
        if (!PyArg_ParseTupleAndKeywords(
                args, kwargs, "|$OOOOOOdddddddOOOOOdddddddpddddddp:basic_technology",
                const_cast<char**>(keywords), &media_objects[0], &media_objects[1],
                &media_objects[2], &media_objects[3], &media_objects[4], &media_objects[5], &core,
                &slab, &metal, &separation, &clad, &box, &gap, &layer_objects[0], &layer_objects[1],
                &layer_objects[2], &layer_objects[3], &layer_objects[4], &strip, &rib, &clad_width,
                &cpw_width, &cpw_gap, &dilation, &angle, &core_fill, &stdevs[0], &stdevs[1],
                &stdevs[2], &stdevs[3], &stdevs[4], &stdevs[5], &use_cache))
            return nullptr;
    }
    // The warning raises when warnings are turned into errors, and that error is passed on.
    if (use_cache &&
        PyErr_WarnEx(PyExc_RuntimeWarning, "Basic technology never uses parametric cache.", 1) < 0)
        return nullptr;
    // The mask dilation, sidewall angle and deviations are not range-checked here. The dilation
    // may be negative.
    if (!check_positive(core, "core_thickness") || !check_positive(slab, "slab_thickness") ||
        !check_not_negative(metal, "metal_thickness") ||
        !check_not_negative(separation, "metal_separation") ||
        !check_positive(clad, "clad_thickness") || !check_positive(box, "box_thickness") ||
        !check_positive(gap, "port_z_gap") || !check_positive(strip, "strip_width") ||
        !check_positive(rib, "rib_width") || !check_positive(clad_width, "clad_width") ||
        !check_positive(cpw_width, "cpw_width") || !check_positive(cpw_gap, "cpw_gap"))
        return nullptr;

    ostra::BasicTechnologyParameters p;
    const char* layer_names[5] = {"core_layer", "slab_layer", "clad_layer", "trench_layer",
                                  "metal_layer"};
    ostra::Layer* layers[5] = {&p.core_layer, &p.slab_layer, &p.clad_layer, &p.trench_layer,
                               &p.metal_layer};
    // Omitted layers keep the defaults of BasicTechnologyParameters. PyErr_Occurred detects
    // failure because the parser returns a Layer value.
    for (int i = 0; i < 5; ++i) {
        if (!layer_objects[i]) continue;
        *layers[i] = parse_layer_in_technology(layer_objects[i], nullptr, layer_names[i], true);
        if (PyErr_Occurred()) return nullptr;
    }
    const char* media_names[6] = {"core_medium", "clad_medium", "trench_medium", "metal_medium",
                                  "top_medium", "substrate_medium"};
    ostra::Media* media[6] = {&p.core_medium, &p.clad_medium, &p.trench_medium, &p.metal_medium,
                              &p.top_medium, &p.substrate_medium};
    const DefaultMedia kinds[6] = {DefaultMedia::core,  DefaultMedia::clad,
                                   DefaultMedia::trench, DefaultMedia::metal,
                                   DefaultMedia::top,   DefaultMedia::substrate};
    for (int i = 0; i < 6; ++i) {
        // None or an omitted keyword falls back to the built-in media for that role.
        if (media_objects[i] && media_objects[i] != Py_None) {
            *media[i] = parse_media(media_objects[i], media_names[i], true);
            if (PyErr_Occurred()) return nullptr;
        } else if (!default_media(kinds[i], *media[i])) {
            return nullptr;
        }
    }
    p.core_thickness = positive_length(core);
    p.slab_thickness = positive_length(slab);
    p.metal_thickness = positive_length(metal);
    p.metal_separation = positive_length(separation);
    p.clad_thickness = positive_length(clad);
    p.box_thickness = positive_length(box);
    p.port_z_gap = positive_length(gap);
    p.strip_width = positive_length(strip);
    p.rib_width = positive_length(rib);
    p.clad_width = positive_length(clad_width);
    p.cpw_width = positive_length(cpw_width);
    p.cpw_gap = positive_length(cpw_gap);
    p.mask_dilation = to_database_units(dilation);
    // This single check covers every length conversion above, since each one leaves a ValueError
    // pending on failure.
    if (PyErr_Occurred()) return nullptr;
    // The angle stays in degrees, as given.
    p.sidewall_angle = angle;
    p.core_fill = core_fill != 0;

    // The keyword arguments as given (after defaults), so that `Technology.update` can rebuild
    // the technology with some of them changed.
    PyRef stored(PyDict_New());
    // The stored dictionary holds the media after defaults are applied, converted back to Python
    // objects.
    if (!stored) return nullptr;
    for (int i = 0; i < 6; ++i)
        if (!set_item(stored.get(), media_names[i], media_to_python(*media[i]))) return nullptr;
    // Lengths are stored as the micrometre floats that were given, not as database units.
    const double lengths[7] = {core, slab, metal, separation, clad, box, gap};
    for (int i = 0; i < 7; ++i)
        if (!set_item(stored.get(), keywords[6 + i], PyFloat_FromDouble(lengths[i])))
            return nullptr;
    for (int i = 0; i < 5; ++i)
        if (!set_item(stored.get(), layer_names[i], layer_to_python(*layers[i]))) return nullptr;
    const double widths[7] = {strip, rib, clad_width, cpw_width, cpw_gap, dilation, angle};
    for (int i = 0; i < 7; ++i)
        if (!set_item(stored.get(), keywords[18 + i], PyFloat_FromDouble(widths[i])))
            return nullptr;
    // PyBool_FromLong returns a new reference, which set_item consumes.
    if (!set_item(stored.get(), "core_fill", PyBool_FromLong(core_fill))) return nullptr;
    for (int i = 0; i < 6; ++i)
        if (!set_item(stored.get(), keywords[26 + i], PyFloat_FromDouble(stdevs[i])))
            return nullptr;
    // This dotted name is stored with the arguments and variables for parametric rebuilding.
    PyRef function(PyUnicode_FromString("veltrane.basic_technology"));
    if (!function) return nullptr;

    auto technology = ostra::make_basic_technology(p);
    // One variable per varying dimension, normal around its keyword's value (fixed when its
    // deviation is 0).
    const char* variable_names[6] = {"core_thickness", "slab_thickness", "clad_thickness",
                                     "box_thickness",  "mask_dilation",  "sidewall_angle"};
    // The means are the given values, in micrometres (or degrees for the angle), in the same order
    // as the names and deviations.
    const double means[6] = {core, slab, clad, box, dilation, angle};
    // PyList_New leaves its slots empty, and each is filled exactly once below.
    PyRef variables(PyList_New(6));
    if (!variables) return nullptr;
    for (int i = 0; i < 6; ++i) {
        PyRef name(PyUnicode_FromString(variable_names[i]));
        if (!name) return nullptr;
        auto variable = make_random_variable(name.get());
        // A negative result means the normal distribution was rejected, with a Python error set.
        if (random_variable_set_normal(*variable, means[i], stdevs[i]) < 0) return nullptr;
        PyObject* item = random_variable_to_python(variable);
        if (!item) return nullptr;
        // PyList_SET_ITEM steals the new reference of item.
        PyList_SET_ITEM(variables.get(), i, item);
    }
    // The parametric data takes the function name, the stored arguments and the random variables
    // together.
    technology->parametric_data =
        make_py_parametric_data(function.get(), stored.get(), variables.get());
    return technology_to_python(technology);
}

}  // namespace veltrane
