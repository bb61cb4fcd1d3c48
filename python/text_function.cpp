// The `text` module function: text laid out as glyph polygons in a built-in typeface.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "geometry/text.hpp"
#include "geometry/typeface.hpp"
#include "python/converters.hpp"
#include "python/polygon_object.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

// Builds a list of Polygon objects for the text; a layout that would leave the coordinate range
// raises instead of returning polygons.
PyObject* text_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"text",        "size",     "origin", "rotation",
                                     "x_reflection", "typeface", nullptr};
    const char* text = nullptr;
    double size = 0, rotation = 0;
    PyObject* origin_object = nullptr;
    int x_reflection = 0, face = 0;
    // Only `text` and `size` are required; the "s" format yields a UTF-8 buffer owned by the
    // argument and rejects strings with embedded null characters.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sd|Odpi:text", const_cast<char**>(keywords),
                                     &text, &size, &origin_object, &rotation, &x_reflection,
                                     &face)) {
        return nullptr;
    }
    // The origin defaults to (0, 0) and is parsed only when supplied.
    DoublePair origin{0, 0};
    if (origin_object) {
        origin = parse_pair(origin_object, "origin", false);
        if (PyErr_Occurred()) return nullptr;
    }
    // The typeface index is checked before use, and the message names the highest valid index.
    if (face < 0 || face >= ostra::typeface_count) {
        PyErr_Format(PyExc_ValueError, "'typeface' must be in range 0 to %d.",
                     ostra::typeface_count - 1);
        return nullptr;
    }
    const ostra::Vector2i start = to_database_units(origin);
    // `to_database_units` reports failure only through the pending error; rotation and size are
    // then checked for being finite before any layout is done.
    if (PyErr_Occurred() || !check_finite(rotation, "rotation") || !check_finite(size, "size"))
        return nullptr;
    // An empty optional means the layout was refused for its coordinates, which differs from an
    // empty vector; an empty vector yields an empty list.
    std::optional<std::vector<std::shared_ptr<ostra::Polygon>>> laid_out;
    if (!call_core([&] {
            laid_out = ostra::text_to_polygons(ostra::typeface(face), std::string_view(text),
                                               start, x_reflection != 0, rotation, size);
        })) {
        return nullptr;
    }
    if (!laid_out) {
        refuse_coordinates();
        return nullptr;
    }
    const std::vector<std::shared_ptr<ostra::Polygon>>& polygons = *laid_out;
    // The list is filled as in the terminal list helper: `PyList_SET_ITEM` steals each item, and
    // on failure the `PyRef` drops the partly filled list.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(polygons.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        PyObject* item = polygon_to_python(polygons[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

const char text_doc[] =
    "text(text, size, origin=(0, 0), rotation=0, x_reflection=False, typeface=0)\n--\n\n"
    "Create polygons for a text string.\n\n"
    "Args:\n"
    "    text (str): Text to render; tabs and line breaks move the pen, characters outside the "
    "printable ASCII range are skipped.\n"
    "    size (float): Height of a glyph cell.\n"
    "    origin (sequence of 2 floats): Lower-left anchor of the first line.\n"
    "    rotation (float): Rotation of the text about the origin, in degrees.\n"
    "    x_reflection (bool): Mirror the text in the horizontal line through the origin.\n"
    "    typeface (int): 0 draws glyphs without holes, 1 draws their counters as holes.\n\n"
    "Returns:\n"
    "    List of Polygon.";

}  // namespace veltrane
