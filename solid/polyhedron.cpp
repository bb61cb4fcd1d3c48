/*
 * Holds a triangle-mesh solid and implements its validity check, text and PLY output, memoised
 * copying, bounds and equality. A namespace-scope initializer registers the record and JSON
 * writers and readers with the structure dispatch for the Polyhedron kind. It registers them
 * together with a content comparison of the vertex and triangle lists. The constructor mentions
 * that flag so it is referenced.
 */
#include "solid/polyhedron.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "core/codec/file_streams.hpp"
#include "core/medium.hpp"
#include "core/structure_dispatch.hpp"
#include "core/units.hpp"
#include "solid/detail/solid_text.hpp"

namespace ostra {

namespace {

// Multiplies the first index before combining it with the second, so a pair and its reverse
// usually hash differently.
struct EdgeHash {
    std::size_t operator()(const std::pair<uint64_t, uint64_t>& e) const {
        return std::hash<uint64_t>()(e.first * 0x9e3779b97f4a7c15ull ^ e.second);
    }
};

// Casts both arguments without checking their kind and compares only the two lists; unlike
// operator==, it ignores the media.
bool polyhedron_content_equal(const Structure3D& a, const Structure3D& b) {
    const auto& pa = static_cast<const Polyhedron&>(a);
    const auto& pb = static_cast<const Polyhedron&>(b);
    return pa.vertices == pb.vertices && pa.triangles == pb.triangles;
}

const bool registered = register_structure3d_codec(
    Structure3DKind::Polyhedron,
    Structure3DCodec{
        [](VtzStream& s, std::ostream& out, const std::shared_ptr<Structure3D>& solid,
           ErrorHandler& e) {
            Polyhedron::write_record(s, out, std::static_pointer_cast<Polyhedron>(solid), e);
        },
        [](VtzStream& s, ErrorHandler& e) -> std::shared_ptr<Structure3D> {
            return Polyhedron::read_record(s, e);
        },
        [](Store& store, const std::shared_ptr<Structure3D>& solid, ErrorHandler& e) {
            nlohmann::json out;
            Polyhedron::to_json(out, store, std::static_pointer_cast<Polyhedron>(solid), e);
            return out;
        },
        [](Store& store, const nlohmann::json& value,
           ErrorHandler& e) -> std::shared_ptr<Structure3D> {
            return Polyhedron::from_json(store, value, e);
        },
        polyhedron_content_equal});

}  // namespace

Polyhedron::Polyhedron(std::shared_ptr<Medium> medium_)
    : Structure3D(TypeTag::Polyhedron, Structure3DKind::Polyhedron) {
    (void)registered;
    medium = std::move(medium_);
}

Polyhedron::Polyhedron(std::vector<Vector3i>&& vertices_, std::vector<Triangle>&& triangles_,
                       std::shared_ptr<Medium> medium_)
    : Polyhedron(std::move(medium_)) {
    vertices = std::move(vertices_);
    triangles = std::move(triangles_);
}

Polyhedron::Polyhedron(const std::vector<Vector3i>& vertices_,
                       const std::vector<Triangle>& triangles_, std::shared_ptr<Medium> medium_)
    : Polyhedron(std::move(medium_)) {
    vertices = vertices_;
    triangles = triangles_;
}

Polyhedron::~Polyhedron() {
    triangles.clear();
    vertices.clear();
}

bool Polyhedron::is_valid() const {
    // In a closed, consistently oriented mesh the 3T directed edges pair up into undirected edges,
    // so the triangle count T must be even.
    if (triangles.size() % 2 != 0) return false;
    std::unordered_map<std::pair<uint64_t, uint64_t>, int32_t, EdgeHash> edges;
    edges.max_load_factor(1.0f);
    for (const Triangle& t : triangles) {
        for (int i = 0; i < 3; ++i) {
            const uint64_t a = t[i], b = t[(i + 1) % 3];
            // Each directed edge a->b adds one to key (a,b) and takes one from (b,a). Its reverse
            // in a neighbouring triangle undoes both, leaving 0. An edge used twice in the same
            // direction leaves a nonzero count or fewer than 3T keys.
            ++edges[{a, b}];
            --edges[{b, a}];
        }
    }
    // When every edge is paired, the keys are exactly the 3T directed edges.
    if (edges.size() != 3 * triangles.size()) return false;
    for (const auto& [edge, count] : edges)
        if (count != 0) return false;
    return true;
}

std::string Polyhedron::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Polyhedron with " << vertices.size() << " vertices and " << triangles.size()
            << " triangles";
        return out.str();
    }
    out << "Polyhedron(vertices=[";
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (i) out << ", ";
        // Coordinates are converted to micrometres, while triangle indices print raw.
        out << "(" << to_micrometres(vertices[i][0]) << ", " << to_micrometres(vertices[i][1])
            << ", " << to_micrometres(vertices[i][2]) << ")";
    }
    out << "], triangles=[";
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (i) out << ", ";
        out << "(" << triangles[i][0] << ", " << triangles[i][1] << ", " << triangles[i][2]
            << ")";
    }
    out << "], medium=" << detail::medium_repr(medium) << ")";
    return out.str();
}

std::shared_ptr<Structure3D> Polyhedron::copy(bool, DeepCopyMemo& memo) const {
    // The memo maps each source to its copy, so a polyhedron reached twice in one deep copy yields
    // one shared copy. The new copy is recorded before its properties are copied.
    auto found = memo.structures3d.find(this);
    if (found != memo.structures3d.end()) return found->second;
    auto result = std::make_shared<Polyhedron>(vertices, triangles, medium);
    memo.structures3d.emplace(this, result);
    result->copy_properties(*this);
    return result;
}

Box3 Polyhedron::bounds(ErrorHandler&) const {
    if (vertices.empty()) return Box3(Vector3i(0, 0, 0), Vector3i(0, 0, 0));
    Box3 box;
    for (const Vector3i& v : vertices) box.join(v);
    return box;
}

bool Polyhedron::write_ply_to_stream(std::ostream& out) const {
    // Writes the header with both counts, then one x y z line per vertex and one "3 i j k" line
    // per triangle. good() is checked only at the end because a stream's failure state stays set.
    out << "ply\nformat ascii 1.0\nelement vertex " << vertices.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        << triangles.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const Vector3i& v : vertices) {
        detail::write_um(out, v[0]);
        out << ' ';
        detail::write_um(out, v[1]);
        out << ' ';
        detail::write_um(out, v[2]);
        out << '\n';
    }
    for (const Triangle& t : triangles)
        out << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
    return out.good();
}

bool Polyhedron::write_ply(std::string& filename, std::string* failure) const {
    // An empty name is replaced by one built from this object's address and is written back
    // through the reference.
    if (filename.empty()) {
        std::ostringstream name;
        name << "polyhedron_" << static_cast<const void*>(this) << ".ply";
        filename = name.str();
    }
    FileOutputStream file(filename);
    // Writing is skipped when the file failed to open, and only a successful commit counts as
    // success.
    if (!file.fail() && write_ply_to_stream(file) && file.commit()) return true;
    if (failure) *failure = file.failure();
    return false;
}

bool operator==(const Polyhedron& a, const Polyhedron& b) {
    if (&a == &b) return true;
    // Media match when they are the same pointer, or when both are non-null and equal by value; if
    // exactly one medium is null, the solids differ.
    if (a.medium != b.medium) {
        if (!a.medium || !b.medium || !a.medium->equals(b.medium)) return false;
    }
    return a.vertices == b.vertices && a.triangles == b.triangles;
}

}  // namespace ostra
