// Group matching after automatic routing: the per-group context of the matching engine, the
// memoised Python measure and the group reports.

#include "python/route_matching.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "component/component.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/object_lookup.hpp"
#include "python/path_length_matching_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "routing/matching/corner_events.hpp"
#include "routing/matching/group_matching.hpp"

namespace veltrane {

namespace {

// The measure of one group: the Python measure called once per component. The cache holds the
// components it measured, so an address is never reused for another component while the group
// runs. While a Python error is pending no further call is made and 0 is returned.
class GroupMeasure {
  public:
    explicit GroupMeasure(PyObject* measure) : measure_(measure) {}

    // A null component measures 0. The cache is checked before the error test, so values already
    // measured are still returned while an error is pending. Once a call is made, its outcome is
    // stored, so the Python measure is not called again for that component.
    double operator()(const std::shared_ptr<ostra::Component>& component) {
        if (!component) return 0.0;
        if (auto it = cache_.find(component.get()); it != cache_.end()) return it->second.second;
        if (PyErr_Occurred()) return 0.0;
        PyRef object(component_to_python(component));
        if (!object) return 0.0;
        PyRef value(PyObject_CallOneArg(measure_, object.get()));
        double result = 0.0;
        if (value) result = PyFloat_AsDouble(value.get());
        cache_.emplace(component.get(), std::make_pair(component, result));
        return result;
    }

  private:
    PyObject* measure_;
    // Keyed by address; the pair holds the component, which keeps that address from being reused,
    // and its measured value.
    std::map<const ostra::Component*, std::pair<std::shared_ptr<ostra::Component>, double>> cache_;
};

// [convert(value) for value in values]
template <class T, class Convert>
PyObject* vector_to_list(const std::vector<T>& values, Convert convert) {
    // Slots are filled in order; a failed conversion releases the list, and with it the items
    // already stored, through PyRef.
    PyRef list(PyList_New(Py_ssize_t(values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = convert(values[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
    }
    return list.release();
}

PyObject* double_vector_to_list(const std::vector<double>& values) {
    return vector_to_list(values, PyFloat_FromDouble);
}

PyObject* int_vector_to_list(const std::vector<int32_t>& values) {
    return vector_to_list(values, [](int32_t value) { return PyLong_FromLong(value); });
}

// One dict per entry, mapping each name to its count in the map's sorted key order, e.g.
// {"bend90": 2}.
PyObject* census_to_list(const std::vector<std::map<std::string, int32_t>>& census) {
    PyRef list(PyList_New(Py_ssize_t(census.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < census.size(); ++i) {
        PyRef entry(PyDict_New());
        if (!entry) return nullptr;
        for (const auto& [name, count] : census[i])
            if (!set_dict_item_steal(entry.get(), name.c_str(), PyLong_FromLong(count)))
                return nullptr;
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), entry.release());
    }
    return list.release();
}

// One group's matching outcome as a dict; "engine" is always "router", and "group" is the key the
// caller gave.
PyObject* group_report(uint64_t key, const ostra::GroupMatchResult& result) {
    PyRef report(PyDict_New());
    if (!report) return nullptr;
    const bool ok =
        set_dict_item_steal(report.get(), "engine", PyUnicode_FromString("router")) &&
        set_dict_item_steal(report.get(), "bend_census", census_to_list(result.bend_census)) &&
        set_dict_item_steal(report.get(), "group", PyLong_FromUnsignedLongLong(key)) &&
        set_dict_item_steal(report.get(), "handled", PyBool_FromLong(result.handled)) &&
        set_dict_item_steal(report.get(), "notes", PyUnicode_FromString(result.notes.c_str())) &&
        set_dict_item_steal(report.get(), "targets", double_vector_to_list(result.targets)) &&
        set_dict_item_steal(report.get(), "lengths", double_vector_to_list(result.lengths)) &&
        set_dict_item_steal(report.get(), "residuals", double_vector_to_list(result.residuals)) &&
        set_dict_item_steal(report.get(), "added_bends", int_vector_to_list(result.added_bends));
    return ok ? report.release() : nullptr;
}

}  // namespace

// With None the groups stay empty. Each item must be a (key, PathLengthMatching, straight index,
// measure) tuple. The four parallel vectors of MatchingGroups are appended together, and only
// after every check of the item passes, so index g names the same group in each.
bool parse_matching_groups(PyObject* object, MatchingGroups& groups) {
    if (object == Py_None) return true;
    PyRef sequence(PySequence_Fast(object, "'matching' must be a sequence."));
    if (!sequence) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        PyObject* group = PySequence_Fast_GET_ITEM(sequence.get(), i);
        if (!PyTuple_Check(group)) {
            PyErr_SetString(PyExc_TypeError,
                            "'matching' items must be (key, PathLengthMatching, straight index, "
                            "measure) tuples.");
            return false;
        }
        PyObject *key, *matching, *index, *measure;
        // "OOOO" requires exactly four elements and yields borrowed references.
        if (!PyArg_ParseTuple(group, "OOOO", &key, &matching, &index, &measure)) return false;
        if (!PyObject_TypeCheck(matching, &path_length_matching_type)) {
            PyErr_SetString(PyExc_TypeError,
                            "Matching groups must be 'PathLengthMatching' instances.");
            return false;
        }
        if (!PyCallable_Check(measure)) {
            PyErr_SetString(PyExc_TypeError, "Matching group measures must be callable.");
            return false;
        }
        auto core = reinterpret_cast<PathLengthMatchingObject*>(matching)->core;
        if (!core) {
            raise_uninitialized(matching);
            return false;
        }
        // The key must be a non-negative int that fits unsigned long long; -1 is only a failure
        // when an error is pending.
        const unsigned long long group_key = PyLong_AsUnsignedLongLong(key);
        if (group_key == (unsigned long long)-1 && PyErr_Occurred()) return false;
        ostra::StraightIndex straight_index;
        if (!parse_straight_index(index, straight_index)) return false;
        groups.keys.push_back(group_key);
        groups.matchings.push_back(std::move(core));
        groups.indices.push_back(straight_index);
        groups.measures.push_back(measure);
    }
    return true;
}

// Matches each group's route lengths, in argument order, and returns the list of group reports, or
// null on any error. group_nets[g] receives the result positions of group g's nets. match_groups
// may change `results`, and groups later in the list see those changes.
PyObject* match_route_groups(std::vector<ostra::OpticalRouterResult>& results,
                             const MatchingGroups& groups,
                             const std::shared_ptr<ostra::Component>& bend,
                             ostra::OpticalRouter& router, const ostra::RouteBuilder& builder,
                             ostra::ErrorHandler& error,
                             std::vector<std::vector<std::size_t>>& group_nets) {
    group_nets.clear();
    // Computed once from the router's first port name and shared by every group.
    const double bend_distance = ostra::bend_port_distance(router, router.port_names[0]);
    std::unordered_map<uint64_t, std::size_t> positions;
    // Maps a net key to its position in `results`; with a repeated key, emplace keeps the first
    // position.
    for (std::size_t i = 0; i < results.size(); ++i) positions.emplace(results[i].net_key, i);
    PyRef reports(PyList_New(0));
    if (!reports) return nullptr;
    for (std::size_t g = 0; g < groups.matchings.size(); ++g) {
        const ostra::PathLengthMatching& matching = *groups.matchings[g];
        // One memoised measure per group, shared by the measurer's lambda and the bend
        // measurement, so the bend and every section are measured through one cache.
        auto measure = std::make_shared<GroupMeasure>(groups.measures[g]);
        ostra::MatchContext context;
        context.router = &router;
        context.builder = &builder;
        context.port_names = &router.port_names;
        context.measurer.measure = [measure](const std::shared_ptr<ostra::Component>& c) {
            return (*measure)(c);
        };
        context.measurer.index_x = groups.indices[g].x;
        context.measurer.index_y = groups.indices[g].y;
        context.s_bend_factory = builder.s_bend_factory;
        context.bend.bend_measure = (*measure)(bend);
        // An error raised while measuring the bend stops before any matching starts.
        if (PyErr_Occurred()) return nullptr;
        context.bend.bend_size = bend_distance;
        context.bend.index_x = groups.indices[g].x;
        context.bend.index_y = groups.indices[g].y;
        context.bend.axis = -1;
        // Only a positive min_gap adds a spacing builder: a copy of the route builder with its
        // obstacles dropped.
        if (matching.min_gap > 0) {
            context.spacing = matching.min_gap;
            context.spacing_builder = std::make_unique<ostra::RouteBuilder>(builder);
            context.spacing_builder->obstacles.clear();
            // The builder's tests grow only one side of each pair by its offset, so the offset
            // is the whole gap: half of it would let routes come to half the spacing floor.
            context.spacing_builder->collision_offset = to_database_units(matching.min_gap);
            if (PyErr_Occurred()) return nullptr;
        }
        std::vector<uint64_t> nets;
        // An empty net list means every result, e.g. three results give positions 0, 1 and 2.
        // Otherwise each listed key is looked up; negative keys can never match.
        if (matching.nets.empty()) {
            for (std::size_t i = 0; i < results.size(); ++i) nets.push_back(i);
        } else {
            for (int64_t key : matching.nets) {
                auto it = key < 0 ? positions.end() : positions.find(uint64_t(key));
                if (it == positions.end()) {
                    PyErr_Format(PyExc_ValueError,
                                 "Net %lld in a matching group was not routed successfully.",
                                 (long long)key);
                    return nullptr;
                }
                // Nets set after construction are not validated; a net matched twice would get
                // a second insert planned on its first one's stale measure.
                if (std::find(nets.begin(), nets.end(), it->second) != nets.end()) {
                    PyErr_Format(PyExc_ValueError, "Net index %lld repeated in 'nets'.",
                                 (long long)key);
                    return nullptr;
                }
                nets.push_back(it->second);
            }
        }
        // Recorded before matching runs, so group_nets[g] lines up with the g-th report appended
        // below.
        group_nets.push_back(nets);
        ostra::GroupMatchResult result;
        ostra::match_groups(result, results, nets, matching, context, error);
        // A Python error from the measure or a core error stops all remaining groups.
        if (PyErr_Occurred() || error.failed()) return nullptr;
        PyRef report(group_report(groups.keys[g], result));
        if (!report || PyList_Append(reports.get(), report.get()) < 0) return nullptr;
    }
    return reports.release();
}

// For each group, finds nets that routed successfully but whose build failed. It notes them by
// their position in the group, e.g. position 1 gives "r1: its route could not be built:
// <message>". The text is appended after any existing notes with "; ", and the group's "handled"
// is set to False. Positions outside either result list are skipped.
bool note_unbuilt_routes(PyObject* reports, const std::vector<std::vector<std::size_t>>& group_nets,
                         const std::vector<ostra::OpticalRouterResult>& routed,
                         const std::vector<ostra::OpticalRouterResult>& built) {
    for (std::size_t g = 0; g < group_nets.size(); ++g) {
        std::string notes;
        for (std::size_t k = 0; k < group_nets[g].size(); ++k) {
            const std::size_t i = group_nets[g][k];
            if (i >= built.size() || i >= routed.size() || !routed[i].success ||
                built[i].success)
                continue;
            if (!notes.empty()) notes += "; ";
            notes += "r" + std::to_string(k) + ": its route could not be built: " +
                     built[i].failure_message;
        }
        if (notes.empty()) continue;
        // Report g belongs to group_nets[g]; the item is borrowed, and an index outside the list
        // gives null with IndexError set.
        PyObject* report = PyList_GetItem(reports, Py_ssize_t(g));
        if (!report) return false;
        // A missing "notes" key gives null without an error, and is then treated as empty text.
        PyObject* earlier = PyDict_GetItemString(report, "notes");
        const char* text = earlier ? PyUnicode_AsUTF8(earlier) : "";
        if (!text) return false;
        if (*text) notes = std::string(text) + "; " + notes;
        if (!set_dict_item_steal(report, "handled", PyBool_FromLong(0)) ||
            !set_dict_item_steal(report, "notes", PyUnicode_FromString(notes.c_str())))
            return false;
    }
    return true;
}

}  // namespace veltrane
