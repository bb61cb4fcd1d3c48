/*
 * Implements port cross-section specifications: polarization names, automatic profile names, deep
 * copy, mirroring and combining, coverage-based matching, equality, text form and JSON round-trip.
 * Profiles sit in a name-ordered map whose keys are either user names or automatic names made of
 * the byte 0xFF and a decimal index. profiles_named tells the two apart from the first key, and
 * to_string, to_json and from_json branch on it. inverted and combined_with build new
 * specifications; profile_matches compares two specifications by the layer intervals their
 * profiles cover in a shared window rather than by names.
 */
#include "technology/port_spec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/interpolator.hpp"
#include "core/properties.hpp"
#include "core/units.hpp"
#include "technology/detail/json_helpers.hpp"
#include "technology/detail/text.hpp"

namespace ostra {

const char* polarization_name(Polarization polarization) {
    switch (polarization) {
        case Polarization::te: return "TE";
        case Polarization::tm: return "TM";
        default: return "";
    }
}

Polarization polarization_from_name(const std::string& name) {
    if (name == "TE") return Polarization::te;
    if (name == "TM") return Polarization::tm;
    return Polarization::none;
}

std::string automatic_profile_name(uint64_t index) {
    char digits[24];
    // The buffer fits the marker byte, up to 20 digits of a 64-bit index and the terminator, so
    // the output is never cut short and n is its exact length.
    int n = std::snprintf(digits, sizeof(digits), "\xff%llu", static_cast<unsigned long long>(index));
    return std::string(digits, static_cast<size_t>(n));
}

namespace {

bool is_automatic_name(const std::string& name) {
    // Only the first byte is tested, so an empty name counts as a user name; the cast keeps the
    // test correct where char is signed.
    return !name.empty() && static_cast<unsigned char>(name[0]) == 0xFF;
}

// Index of an automatic name, or -1 when the digits after 0xFF are not a plain decimal number.
int64_t automatic_index(const std::string& name) {
    // At most 18 digits may follow the marker, so the value stays below 10^18 and cannot overflow;
    // a lone marker byte is rejected too.
    if (name.size() < 2 || name.size() > 19) return -1;
    int64_t value = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        // For the marker followed by "37", value goes 3 then 37.
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

void write_points(std::ostream& out, const std::vector<Vector2i>& points) {
    out << "[";
    for (size_t i = 0; i < points.size(); ++i) {
        if (i) out << ", ";
        // Each point prints as an (x, y) pair converted to micrometres, in the bracketed list form
        // used by the repr strings.
        out << "(" << detail::fmt_g(to_micrometres(points[i].x())) << ", "
            << detail::fmt_g(to_micrometres(points[i].y())) << ")";
    }
    out << "]";
}

std::shared_ptr<Interpolator> copy_impedance(const std::shared_ptr<Interpolator>& impedance,
                                             DeepCopyMemo& memo) {
    // A null impedance stays null; otherwise the same memo is passed on so the interpolator takes
    // part in the caller's deep copy.
    return impedance ? deep_copy_interpolator(*impedance, memo) : nullptr;
}

}  // namespace

std::shared_ptr<ElectricalSpec> ElectricalSpec::deep_copy(const ElectricalSpec& source,
                                                          DeepCopyMemo& memo) {
    auto copy = std::make_shared<ElectricalSpec>();
    // Paths are plain vectors and are copied by value; only the impedance goes through the memo.
    copy->voltage_path = source.voltage_path;
    copy->current_path = source.current_path;
    copy->impedance = copy_impedance(source.impedance, memo);
    return copy;
}

std::shared_ptr<ElectricalSpec> ElectricalSpec::mirrored(const ElectricalSpec& source) {
    // A fresh memo is used, so the mirror is built independently of any copy the caller has in
    // progress.
    DeepCopyMemo memo;
    auto copy = deep_copy(source, memo);
    // Only the lateral coordinate changes sign: (3, 5) becomes (-3, 5); the impedance is left as
    // copied.
    for (auto& p : copy->voltage_path) p.x() = -p.x();
    for (auto& p : copy->current_path) p.x() = -p.x();
    return copy;
}

std::string ElectricalSpec::to_string(bool repr) const {
    std::ostringstream out;
    out << "voltage_path=";
    write_points(out, voltage_path);
    out << ", current_path=";
    write_points(out, current_path);
    // A missing impedance prints as None.
    out << ", impedance=" << (impedance ? impedance->to_string(repr) : std::string("None"));
    return out.str();
}

bool operator==(const ElectricalSpec& a, const ElectricalSpec& b) {
    if (&a == &b) return true;
    if (a.voltage_path != b.voltage_path || a.current_path != b.current_path) return false;
    // Two null impedances are equal and one null against one set is unequal; otherwise the
    // interpolators are compared by value.
    if (!a.impedance || !b.impedance) return !a.impedance && !b.impedance;
    return *a.impedance == *b.impedance;
}

PortSpec::PortSpec(std::string description, int64_t width, Vector2i limits)
    : BaseType(TypeTag::PortSpec), description(std::move(description)), width(width), limits(limits) {}

PortSpec::PortSpec(std::string description, int64_t width, Vector2i limits, int64_t default_radius,
                   uint32_t num_modes, uint32_t added_solver_modes, Polarization polarization,
                   double target_neff)
    : BaseType(TypeTag::PortSpec),
      description(std::move(description)),
      width(width),
      limits(limits),
      default_radius(default_radius),
      num_modes(num_modes),
      added_solver_modes(added_solver_modes),
      polarization(polarization),
      target_neff(target_neff) {}

PortSpec::PortSpec(std::string description, int64_t width, Vector2i limits, int64_t default_radius,
                   double target_neff, uint32_t num_modes, uint32_t added_solver_modes,
                   Polarization polarization,
                   const std::map<std::string, PathProfile>& path_profiles,
                   std::shared_ptr<ElectricalSpec> electrical_spec)
    : PortSpec(std::move(description), width, limits, default_radius, num_modes,
               added_solver_modes, polarization, target_neff) {
    // The profiles are assigned after delegation because the delegated constructor leaves the map
    // empty.
    this->path_profiles = path_profiles;
    this->electrical_spec = std::move(electrical_spec);
}

PortSpec::~PortSpec() = default;

bool PortSpec::profiles_named() const {
    // An empty map counts as automatic, so to_string prints an empty list and to_json writes an
    // empty array.
    if (path_profiles.empty()) return false;
    return !is_automatic_name(path_profiles.begin()->first);
}

std::shared_ptr<PortSpec> PortSpec::deep_copy(const std::shared_ptr<PortSpec>& source,
                                              DeepCopyMemo& memo) {
    // A source already copied in this memo returns its earlier copy, so two ports sharing one
    // specification still share one copy afterwards.
    auto found = memo.port_specs.find(source.get());
    if (found != memo.port_specs.end()) return found->second;
    auto copy = std::make_shared<PortSpec>(source->description, source->width, source->limits,
                                           source->default_radius, source->num_modes,
                                           source->added_solver_modes, source->polarization,
                                           source->target_neff);
    copy->path_profiles = source->path_profiles;
    // The copy is registered before the electrical part is copied, so any later lookup of this
    // source in the same memo returns it.
    memo.port_specs.emplace(source.get(), copy);
    if (source->electrical_spec)
        copy->electrical_spec = ElectricalSpec::deep_copy(*source->electrical_spec, memo);
    copy->copy_properties(*source);
    return copy;
}

bool PortSpec::symmetric() const {
    // Profiles are reduced to (width, offset, layer) triples, so names are ignored and repeated
    // triples count once.
    std::set<std::tuple<int64_t, int64_t, Layer>> triples;
    for (const auto& [name, p] : path_profiles) triples.emplace(p.width, p.offset, p.layer);
    for (const auto& [w, o, l] : triples)
        if (o != 0 && !triples.count({w, -o, l})) return false;
    return true;
}

std::shared_ptr<PortSpec> PortSpec::inverted() const {
    // Unlike deep_copy, copy_properties is not called, so the result starts without this
    // specification's properties.
    auto result = std::make_shared<PortSpec>(description, width, limits, default_radius, num_modes,
                                             added_solver_modes, polarization, target_neff);
    for (const auto& [name, p] : path_profiles)
        result->path_profiles.emplace(name, PathProfile{p.width, -p.offset, p.layer});
    if (electrical_spec) result->electrical_spec = ElectricalSpec::mirrored(*electrical_spec);
    return result;
}

std::shared_ptr<PortSpec> PortSpec::combined_with(const PortSpec& other, int64_t offset) const {
    // All scalar fields come from this specification; other contributes only its profiles, and its
    // electrical part is not used.
    auto result = std::make_shared<PortSpec>(description, width, limits, default_radius, num_modes,
                                             added_solver_modes, polarization, target_neff);
    if (electrical_spec) {
        DeepCopyMemo memo;
        // The electrical part is deep copied with its own memo rather than shared with this
        // specification.
        result->electrical_spec = ElectricalSpec::deep_copy(*electrical_spec, memo);
    }
    // One counter runs over both maps, so names never collide: two own profiles take indices 0 and
    // 1, and other's first profile takes 2 with its offset shifted.
    uint64_t i = 0;
    for (const auto& [name, p] : path_profiles)
        result->path_profiles.emplace(automatic_profile_name(i++), p);
    for (const auto& [name, p] : other.path_profiles)
        result->path_profiles.emplace(automatic_profile_name(i++),
                                      PathProfile{p.width, p.offset + offset, p.layer});
    return result;
}

ProfileCoverage PortSpec::profile_coverage(int64_t window_width) const {
    // Half-widths round up: a window of 5 gives h = 3, so only intervals overlapping the open
    // range (-3, 3) count.
    int64_t h = (window_width + 1) / 2;
    ProfileCoverage coverage;
    for (const auto& [name, p] : path_profiles) {
        // A profile of width 3 at offset 10 gives e = 2 and the interval [8, 12]; it is kept only
        // if it overlaps the window, and then clipped to it.
        int64_t e = (p.width + 1) / 2;
        int64_t lo = p.offset - e;
        int64_t hi = p.offset + e;
        if (hi > -h && lo < h) coverage[p.layer].emplace_back(std::max(lo, -h), std::min(hi, h));
    }
    for (auto& [layer, intervals] : coverage) {
        // Sorting by start lets one pass merge overlaps; touching intervals such as [0, 2] and [2,
        // 4] merge too, because only a start strictly past the current end opens a new interval.
        std::sort(intervals.begin(), intervals.end());
        std::vector<std::pair<int64_t, int64_t>> merged;
        for (const auto& iv : intervals) {
            if (merged.empty() || iv.first > merged.back().second)
                merged.push_back(iv);
            else
                merged.back().second = std::max(merged.back().second, iv.second);
        }
        intervals = std::move(merged);
    }
    return coverage;
}

bool PortSpec::profile_matches(const PortSpec& a, const PortSpec& b) {
    if (&a == &b) return true;
    // Mode settings and the optical or electrical kind must agree before any geometry is compared;
    // target_neff is compared within 1e-16.
    if (a.num_modes != b.num_modes || a.added_solver_modes != b.added_solver_modes ||
        a.polarization != b.polarization || !(std::fabs(b.target_neff - a.target_neff) < 1e-16) ||
        a.is_electrical() != b.is_electrical())
        return false;
    // Both coverages use the wider width, so the narrower port is judged inside the wider one's
    // window; widths 4 and 6 both give h = 3.
    int64_t w = std::max(a.width, b.width);
    ProfileCoverage cb = b.profile_coverage(w);
    ProfileCoverage ca = a.profile_coverage(w);
    // Equal layer counts, with every layer of cb found in ca holding identical intervals, make the
    // two maps equal.
    if (cb.size() != ca.size()) return false;
    for (const auto& [layer, intervals] : cb) {
        auto found = ca.find(layer);
        if (found == ca.end() || found->second != intervals) return false;
    }
    return true;
}

bool operator==(const PortSpec& a, const PortSpec& b) {
    if (&a == &b) return true;
    // target_neff uses the same 1e-16 tolerance as profile_matches.
    if (a.width != b.width || a.limits != b.limits || a.default_radius != b.default_radius ||
        a.num_modes != b.num_modes || a.added_solver_modes != b.added_solver_modes ||
        a.polarization != b.polarization || !(std::fabs(a.target_neff - b.target_neff) < 1e-16))
        return false;
    if (a.path_profiles.size() != b.path_profiles.size()) return false;
    // Both maps are ordered by name, so a lockstep walk compares entries pairwise; unlike
    // profile_matches, names must match exactly.
    for (auto i = a.path_profiles.begin(), j = b.path_profiles.begin(); i != a.path_profiles.end();
         ++i, ++j) {
        if (i->first != j->first || i->second.width != j->second.width ||
            i->second.offset != j->second.offset || i->second.layer != j->second.layer)
            return false;
    }
    // Two null electrical parts are equal and one null against one set is unequal; otherwise they
    // are compared by value.
    if (!a.electrical_spec || !b.electrical_spec) return !a.electrical_spec && !b.electrical_spec;
    return *a.electrical_spec == *b.electrical_spec;
}

std::string PortSpec::to_string(bool repr) const {
    std::ostringstream out;
    // The short form gives only the kind and the description, with an "Electrical " prefix for
    // electrical specifications.
    if (!repr) {
        if (electrical_spec) out << "Electrical ";
        out << "PortSpec \"" << description << "\"";
        return out.str();
    }
    out << "PortSpec(description=\"" << description << "\", width=" << detail::fmt_um(width)
        << ", limits=(" << detail::fmt_um(limits.x()) << ", " << detail::fmt_um(limits.y())
        << "), num_modes=" << num_modes << ", added_solver_modes=" << added_solver_modes
        << ", polarization=\"" << polarization_name(polarization)
        << "\", target_neff=" << detail::fmt_g(target_neff)
        << ", default_radius=" << detail::fmt_um(default_radius) << ", path_profiles=";
    // Named profiles print as a dictionary keyed by name and automatic ones as a list in map
    // order, which is bytewise: index 10 prints before index 2.
    bool named = profiles_named();
    out << (named ? "{" : "[");
    bool first = true;
    for (const auto& [name, p] : path_profiles) {
        if (!first) out << ", ";
        first = false;
        if (named) out << "\"" << name << "\": ";
        out << "(" << detail::fmt_um(p.width) << ", " << detail::fmt_um(p.offset) << ", ("
            << p.layer.layer << ", " << p.layer.datatype << "))";
    }
    out << (named ? "}" : "]");
    if (electrical_spec) out << ", " << electrical_spec->to_string(true);
    out << ")";
    return out.str();
}

// Each object keeps its identity while trading every field and its properties; Technology's port
// exchange relies on this.
void PortSpec::swap_contents(PortSpec& other) noexcept {
    std::swap(description, other.description);
    std::swap(width, other.width);
    std::swap(limits, other.limits);
    std::swap(default_radius, other.default_radius);
    std::swap(num_modes, other.num_modes);
    std::swap(added_solver_modes, other.added_solver_modes);
    std::swap(polarization, other.polarization);
    std::swap(target_neff, other.target_neff);
    path_profiles.swap(other.path_profiles);
    electrical_spec.swap(other.electrical_spec);
    properties.swap(other.properties);
}

namespace {

nlohmann::json profile_to_json(const PathProfile& p) {
    nlohmann::json out = nlohmann::json::object();
    // Width and offset are written in coordinate units, unconverted.
    out["width"] = p.width;
    out["offset"] = p.offset;
    out["layer"] = detail::layer_to_json(p.layer);
    return out;
}

}  // namespace

void PortSpec::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<PortSpec>& spec,
                   ErrorHandler&) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::PortSpec);
    out["type_version"] = "0.0";
    out["description"] = spec->description;
    out["width"] = spec->width;
    out["limits"] = detail::vector2i_to_json(spec->limits);
    out["default_radius"] = spec->default_radius;
    out["num_modes"] = spec->num_modes;
    out["added_solver_modes"] = spec->added_solver_modes;
    out["polarization"] = polarization_name(spec->polarization);
    out["target_neff"] = spec->target_neff;
    nlohmann::json profiles = nlohmann::json::array();
    // A named set stores each name inside its item; an automatic set stores a bare list, because
    // from_json rebuilds the names from positions.
    if (spec->profiles_named()) {
        for (const auto& [name, p] : spec->path_profiles) {
            nlohmann::json item = profile_to_json(p);
            item["name"] = name;
            profiles.push_back(std::move(item));
        }
    } else {
        // Automatic names in the order of their indices; a set with gaps (possible only from a
        // damaged record) keeps all its profiles, renumbered on reading.
        std::vector<std::pair<int64_t, const std::pair<const std::string, PathProfile>*>> order;
        // Sorting by parsed index gives numeric order, indices 2 then 10, where the map holds 10
        // first; names that do not parse get -1 and come first, with stable_sort keeping their map
        // order.
        for (const auto& entry : spec->path_profiles)
            order.emplace_back(automatic_index(entry.first), &entry);
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [index, entry] : order) profiles.push_back(profile_to_json(entry->second));
    }
    out["path_profiles"] = std::move(profiles);
    if (spec->electrical_spec) {
        const auto& e = *spec->electrical_spec;
        nlohmann::json electrical = nlohmann::json::object();
        electrical["voltage_path"] = detail::points_to_json(e.voltage_path);
        electrical["current_path"] = detail::points_to_json(e.current_path);
        // The key is set to null first, so it is present even when there is no interpolator.
        electrical["impedance"] = nullptr;
        if (e.impedance) Interpolator::to_json(electrical["impedance"], store, e.impedance);
        out["electrical_spec"] = std::move(electrical);
    } else {
        // An optical specification still writes the key, as null; from_json accepts the key either
        // null or absent.
        out["electrical_spec"] = nullptr;
    }
    properties_to_json(out["properties"], store, spec->properties);
}

std::shared_ptr<PortSpec> PortSpec::from_json(Store& store, const nlohmann::json& value,
                                              ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::PortSpec, error)) return nullptr;
    // Only the reader-form fields pass through the constructor and the rest are assigned
    // afterwards; any missing required key makes at() throw.
    auto spec = std::make_shared<PortSpec>(value.at("description").get<std::string>(),
                                           value.at("width").get<int64_t>(),
                                           detail::vector2i_from_json(value.at("limits")));
    spec->default_radius = value.at("default_radius").get<int64_t>();
    spec->num_modes = value.at("num_modes").get<uint32_t>();
    spec->added_solver_modes = value.at("added_solver_modes").get<uint32_t>();
    const auto& pol = value.at("polarization");
    // A non-string polarization reads as none, as does any name other than "TE" or "TM".
    spec->polarization = pol.is_string() ? polarization_from_name(pol.get<std::string>())
                                         : Polarization::none;
    spec->target_neff = value.at("target_neff").get<double>();
    const auto& profiles = value.at("path_profiles");
    // A null profile list leaves the map empty.
    if (!profiles.is_null()) {
        const auto& array = profiles.get_ref<const nlohmann::json::array_t&>();
        // The first item decides the form: if it has a name, every item must have one or at()
        // throws; otherwise each item is named by its position.
        bool named = !array.empty() && array.front().contains("name");
        for (size_t i = 0; i < array.size(); ++i) {
            const auto& item = array[i];
            PathProfile p{item.at("width").get<int64_t>(), item.at("offset").get<int64_t>(),
                          detail::layer_from_json(item.at("layer"))};
            std::string name =
                named ? item.at("name").get<std::string>() : automatic_profile_name(i);
            // emplace keeps the first of duplicate names and drops later ones.
            spec->path_profiles.emplace(std::move(name), p);
        }
    }
    auto found = value.find("electrical_spec");
    // A missing or null electrical_spec leaves the specification optical.
    if (found != value.end() && !found->is_null()) {
        auto e = std::make_shared<ElectricalSpec>();
        e->voltage_path = detail::points_from_json(found->at("voltage_path"));
        e->current_path = detail::points_from_json(found->at("current_path"));
        const auto& impedance = found->at("impedance");
        if (!impedance.is_null()) {
            e->impedance = Interpolator::from_json(store, impedance, error);
            // A failed impedance read aborts the whole specification, not just its electrical
            // part.
            if (!e->impedance) return nullptr;
        }
        spec->electrical_spec = std::move(e);
    }
    if (!detail::read_json_properties(store, value, *spec, error)) return nullptr;
    return spec;
}

}  // namespace ostra
