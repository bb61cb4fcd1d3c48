// Closed-mesh test, bounds, copies, PLY text and stored forms of polyhedra.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../technology/round_trip.hpp"
#include "solid/polyhedron.hpp"
#include "solid_fixtures.hpp"

namespace ostra {
namespace {

using namespace solid_test;
using namespace technology_test;
using Triangles = std::vector<Polyhedron::Triangle>;

// The cases show what is_valid accepts: an empty mesh, a closed tetrahedron, two tetrahedra
// meeting at one vertex and two degenerate triangles pass; a lone triangle, one reversed face and
// two tetrahedra sharing edge 0-1, which then borders four faces, fail.
TEST(PolyhedronTest, IsValidDecidesClosedConsistentMeshes) {
    struct Case {
        const char* name;
        Triangles triangles;
        bool valid;
    };
    const Case cases[] = {
        {"tetrahedron", {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, true},
        {"one face reversed", {{0, 1, 2}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}, false},
        {"single triangle", {{0, 1, 2}}, false},
        {"empty", {}, true},
        {"degenerate pair", {{0, 0, 1}, {2, 2, 3}}, true},
        {"tetrahedra sharing an edge",
         {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 4, 1}, {0, 1, 5}, {0, 5, 4}, {1, 4, 5}},
         false},
        {"tetrahedra sharing a vertex",
         {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 5, 4}, {0, 4, 6}, {0, 6, 5}, {4, 5, 6}},
         true},
    };
    for (const Case& c : cases) {
        // Seven zero vertices cover index 6, the largest any case uses, so only the index triples
        // decide each result.
        Polyhedron p(std::vector<Vector3i>(7), c.triangles, medium());
        EXPECT_EQ(p.is_valid(), c.valid) << c.name;
    }
}

TEST(PolyhedronTest, BoundsCoverEveryVertexAndAreZeroWithoutVertices) {
    ErrorHandler error;
    Polyhedron empty(medium());
    EXPECT_EQ(empty.bounds(error), Box3(Vector3i(0, 0, 0), Vector3i(0, 0, 0)));
    auto t = tetrahedron();
    t->vertices.push_back({-5, 7, 900000});  // used by no triangle
    // Worked box: the tetrahedron spans 0 to 100000 on each axis; the extra vertex lowers x to -5,
    // leaves y alone since 7 lies inside, and lifts z to 900000.
    EXPECT_EQ(t->bounds(error), Box3(Vector3i(-5, 0, 0), Vector3i(100000, 100000, 900000)));
}

TEST(PolyhedronTest, CopiesOwnTheirListsAndShareTheMedium) {
    auto t = tetrahedron();
    DeepCopyMemo memo;
    auto copy = std::dynamic_pointer_cast<Polyhedron>(t->copy(false, memo));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), t.get());
    EXPECT_EQ(*copy, *t);
    // Compared as pointers, so the copy shares the source's medium object.
    EXPECT_EQ(copy->medium, t->medium);
    // The source's coordinate must stay 0, which shows the vertex lists are not shared.
    copy->vertices[0][0] = 1;
    EXPECT_EQ(t->vertices[0][0], 0);
    EXPECT_EQ(t->copy(true, memo), copy);  // the memo's copy
}

TEST(PolyhedronTest, PlyTextListsVerticesInMicrometresAndFaces) {
    Polyhedron p({{100000, 0, 100000}, {123456789, 0, 0}, {0, 1, 0}}, Triangles{{0, 1, 2}},
                 medium());
    std::ostringstream out;
    ASSERT_TRUE(p.write_ply_to_stream(out));
    // Coordinates are divided by 100000 and printed with six significant digits: 123456789 gives
    // 1234.57 and 1 gives 1e-05; each face line starts with its vertex count 3.
    EXPECT_EQ(out.str(),
              "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
              "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
              "end_header\n1 0 1\n1234.57 0 0\n0 1e-05 0\n3 0 1 2\n");
}

// Makes a new folder in the temporary directory the working folder, and at the end goes back to
// the folder the tests started in and removes it: a file written under a relative name lands there.
struct InTemporaryFolder {
    InTemporaryFolder() : previous(std::filesystem::current_path()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "polyhedron_test_XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer; on failure folder stays
        // empty and the working folder is left unchanged.
        if (!mkdtemp(pattern.data())) return;
        folder = pattern;
        std::filesystem::current_path(folder);
    }
    InTemporaryFolder(const InTemporaryFolder&) = delete;
    InTemporaryFolder& operator=(const InTemporaryFolder&) = delete;
    ~InTemporaryFolder() {
        std::error_code ignored;
        // The error_code overloads keep the destructor from throwing, and going back first means
        // the folder being removed is no longer the working one.
        std::filesystem::current_path(previous, ignored);
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    const std::filesystem::path previous;
    std::filesystem::path folder;
};

TEST(PolyhedronTest, PlyWithoutNameWritesToTheAddressNameAndReturnsIt) {
    const InTemporaryFolder working;
    ASSERT_FALSE(working.folder.empty());
    auto t = tetrahedron();
    std::string name;
    // An empty name makes write_ply choose one, write there relative to the working folder and
    // store it back in name.
    ASSERT_TRUE(t->write_ply(name));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(name.rfind("polyhedron_", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".ply");
    std::ifstream in(name);
    EXPECT_TRUE(in.good());
    std::remove(name.c_str());
    std::string bad = "/nonexistent-directory/x.ply";
    EXPECT_FALSE(t->write_ply(bad));
}

TEST(PolyhedronTest, RecordRoundTripRestoresDecreasingIndices) {
    testing_fakes::FakePrototypes prototypes;
    // The second triangle's indices are lower than the first's and none matches one of the two
    // vertices; the record must still restore them exactly.
    Polyhedron source({{1, -2, 3}, {-4, 5, -6}}, Triangles{{5, 6, 7}, {1, 2, 3}}, medium());
    auto p = std::make_shared<Polyhedron>(source);
    ErrorHandler error;
    auto back = vtz_round_trip(p, error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_EQ(back->vertices, p->vertices);
    EXPECT_EQ(back->triangles, p->triangles);
    EXPECT_TRUE(back->medium->equals(p->medium));
}

TEST(PolyhedronTest, RecordWithHugeCountIsRefusedWithoutAllocating) {
    testing_fakes::FakePrototypes prototypes;
    auto p = tetrahedron();
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz(p, location, error);
    ASSERT_EQ(error.level, 0);
    // The vertex count (4) follows the header and the medium location; make it enormous.
    std::size_t at = bytes.find('\x04', static_cast<std::size_t>(location) + 1);
    // The 4 must lie within three bytes after the location, and the search starts one past it, so
    // a later 4 in the record is not taken.
    ASSERT_LT(at, static_cast<std::size_t>(location) + 4);
    bytes[at] = static_cast<char>(0xFF);
    ErrorHandler read_error;
    EXPECT_FALSE(read_vtz<Polyhedron>(bytes, location, read_error));
    EXPECT_EQ(read_error.level, ErrorHandler::error);
}

TEST(PolyhedronTest, JsonRoundTripAndAcceptedLayouts) {
    testing_fakes::FakePrototypes prototypes;
    auto t = tetrahedron();
    ErrorHandler error;
    auto back = json_round_trip(t, error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_EQ(*back, *t);

    nlohmann::json value = json_of(t);
    // The fourth value 9 is ignored and 1.9 is cut to 1.
    value["vertices"] = {{0, 0, 0, 9}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.9}};
    // Three flat values form one triangle, with true and false read as 1 and 0.
    value["triangles"] = {true, false, 1};
    auto nested = from_json_value<Polyhedron>(value, error);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->vertices,
              (std::vector<Vector3i>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(nested->triangles, (Triangles{{1, 0, 1}}));

    // Seven flat numbers give two vertices; the leftover 7 is dropped.
    value["vertices"] = {1, 2, 3, 4, 5, 6, 7};
    auto flat = from_json_value<Polyhedron>(value, error);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->vertices.size(), 2u);
}

TEST(PolyhedronTest, JsonOfAnotherTypeIsRefused) {
    testing_fakes::FakePrototypes prototypes;
    nlohmann::json value = json_of(tetrahedron());
    value["type"] = 17;
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<Polyhedron>(value, error));
    EXPECT_EQ(error.message, "Expected type 'Polyhedron', found 'Extruded'.");
    value["type"] = 16;
    value["vertices"] = {"a", "b", "c"};
    // String coordinates are not reported through error: the library's type_error escapes from the
    // read.
    EXPECT_THROW(from_json_value<Polyhedron>(value, error), nlohmann::json::type_error);
}

}  // namespace
}  // namespace ostra
