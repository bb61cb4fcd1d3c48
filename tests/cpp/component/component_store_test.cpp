/*
 * Round-trips a component hierarchy through the binary record stream and through the JSON Store.
 * The binary path uses write_object, then read_object at the returned location. Each test checks
 * that the copy equals the source and that sharing survives: both references reach one child,
 * connection ends point at the read references, and a named port spec resolves to the technology's
 * own object. Other tests check that the writer refuses components without a technology or with
 * reference cycles, that chains deeper than the reader's nesting limit still read, that the JSON
 * reader rejects bad reference fields, and that a deep copy stays equal until a connection
 * changes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "component/component.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/vtz_stream.hpp"
#include "geometry/label.hpp"
#include "geometry/rectangle.hpp"
#include "store/json_content.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

// An in-memory binary stream open for reading and writing; readers are given the written bytes, so
// each gets its own copy.
std::shared_ptr<std::stringstream> memory(const std::string& bytes = {}) {
    return std::make_shared<std::stringstream>(bytes, std::ios::in | std::ios::out | std::ios::binary);
}

// A small hierarchy with every kind of content the records and JSON forms hold.
std::shared_ptr<Component> sample() {
    // P0 uses the spec registered in the technology as "Strip", while P1 gets a copy of it, which
    // the JSON test expects to be written inline rather than by name.
    auto technology = std::make_shared<Technology>();
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    spec->path_profiles["core"] = PathProfile{50000, 0, {1, 0}};
    technology->ports["Strip"] = spec;
    auto child = make_component("child", technology);
    child->structures[{1, 0}].push_back(std::make_shared<Rectangle>(Box{{0, 0}, {1000, 400}}, 0.0));
    child->add_port(make_port({0, 200}, 0, 0, spec, true, false), "P0");
    child->add_port(make_port({1000, 200}, 180, 0, std::make_shared<PortSpec>(*spec), true, false), "P1");
    child->add_terminal(std::make_shared<Terminal>(Layer{2, 0}, std::make_shared<Rectangle>(
                                                                    Box{{0, 0}, {200, 200}}, 0.0)),
                        "T0", true, {2, 0});
    auto top = make_component("top", technology);
    // a and b are two references to the same child; b sets every placement field so each is
    // written and read back.
    auto a = make_reference(child);
    auto b = make_reference(child);
    b->origin = {3000, 0};
    b->rotation = 90;
    b->repetition = {2, 3, {5000, 6000}};
    b->x_reflection = true;
    top->references = {a, b};
    top->labels[{5, 1}].push_back(make_label("hello"));
    // Connects port P1 of a's instance 0 to port P0 of b's instance 4, inside b's 2 x 3 array of
    // six.
    top->virtual_connections.push_back({a, "P1", 0, b, "P0", 4});
    // The member with a null reference names top's own terminal OUT, added below.
    top->virtual_nets.push_back({{a, "T0", 0, ""}, {b, "T0", 3, ""}, {nullptr, "OUT", 0, ""}});
    top->terminals["OUT"] = std::make_shared<Terminal>(Layer{2, 0}, std::make_shared<Rectangle>(
                                                                        Box{{0, 0}, {100, 100}}, 0.0));
    return top;
}

TEST(ComponentStoreTest, RecordRoundTripKeepsHierarchyAndConnections) {
    auto top = sample();
    ErrorHandler error;
    auto io = memory();
    // write_object returns where the top record starts, and the reader needs it to find the
    // object.
    int64_t location = 0;
    {
        // The writer is closed inside this block, so the bytes are copied out for reading only
        // after writing has ended.
        VtzStream stream(io, VtzStream::write_mode, error);
        location = write_object(stream, top, true, error);
        stream.close(error);
    }
    ASSERT_EQ(error.level, 0) << error.message;
    VtzStream stream(memory(io->str()), VtzStream::read_mode, error);
    // The last text argument names the record type the reader must find at that location.
    auto back = read_object<Component>(stream, static_cast<uint64_t>(location), true, "Component", error);
    ASSERT_NE(back, nullptr) << error.message;
    EXPECT_TRUE(back->equals(*top));
    // The child is read once and shared, not read twice into two objects.
    EXPECT_EQ(back->references[0]->component, back->references[1]->component);
    ASSERT_EQ(back->virtual_connections.size(), 1u);
    // Pointer equality: the connection's end is the very reference read into back.
    EXPECT_EQ(back->virtual_connections[0].reference1, back->references[1]);
    ASSERT_EQ(back->virtual_nets.size(), 1u);
    EXPECT_EQ(back->virtual_nets[0][2].reference, nullptr);
    EXPECT_EQ(back->references[1]->repetition, (Repetition{2, 3, {5000, 6000}}));
    ErrorHandler names_error;
    // Both written components, child and top, are listed by name.
    EXPECT_EQ(stream.component_names(false, names_error), (std::set<std::string>{"child", "top"}));
}

TEST(ComponentStoreTest, WriterRefusesWhatTheReaderCannotRead) {
    ErrorHandler error;
    auto io = memory();
    VtzStream stream(io, VtzStream::write_mode, error);
    auto orphan = make_component("orphan", nullptr);
    write_object(stream, orphan, true, error);
    // The component's technology is null, so writing fails at level 2 with a message naming the
    // missing technology.
    EXPECT_EQ(error.level, 2);
    EXPECT_NE(error.message.find("no technology"), std::string::npos);

    auto technology = std::make_shared<Technology>();
    auto a = make_component("A", technology);
    auto b = make_component("B", technology);
    a->references.push_back(make_reference(b));
    // A references B and B references A, so following dependencies from A comes back to A.
    b->references.push_back(make_reference(a));
    ErrorHandler cycle_error;
    VtzStream cycle_stream(memory(), VtzStream::write_mode, cycle_error);
    write_object(cycle_stream, a, true, cycle_error);
    EXPECT_EQ(cycle_error.message, "Reference cycle found in component 'A'.");
    // Breaks the shared_ptr loop between A and B so both are freed when the test ends.
    b->references.clear();
}

TEST(ComponentStoreTest, DeepChainsRoundTrip) {
    auto technology = std::make_shared<Technology>();
    // Builds a leaf with one rectangle and depth parents above it, each referencing the one below.
    // It returns the topmost, named "c" plus depth - 1, so depth 200 returns c199.
    auto chain = [&](int depth) {
        auto current = make_component("leaf", technology);
        current->structures[{1, 0}].push_back(std::make_shared<Rectangle>(Box{{0, 0}, {100, 100}}, 0.0));
        for (int i = 0; i < depth; ++i) {
            auto parent = make_component("c" + std::to_string(i), technology);
            parent->references.push_back(make_reference(current));
            current = parent;
        }
        return current;
    };
    auto shallow = chain(200);
    ErrorHandler error;
    auto io = memory();
    int64_t location = 0;
    {
        VtzStream stream(io, VtzStream::write_mode, error);
        location = write_object(stream, shallow, true, error);
        stream.close(error);
    }
    ASSERT_EQ(error.level, 0) << error.message;
    VtzStream stream(memory(io->str()), VtzStream::read_mode, error);
    auto back = read_object<Component>(stream, static_cast<uint64_t>(location), true, "Component", error);
    ASSERT_NE(back, nullptr) << error.message;
    EXPECT_TRUE(back->equals(*shallow));

    // Far deeper than the reader's nesting limit: components are read in file order first.
    auto deep = chain(5000);
    ErrorHandler deep_error;
    auto deep_io = memory();
    int64_t deep_location = 0;
    {
        VtzStream deep_stream(deep_io, VtzStream::write_mode, deep_error);
        deep_location = write_object(deep_stream, deep, true, deep_error);
        deep_stream.close(deep_error);
    }
    ASSERT_EQ(deep_error.level, 0) << deep_error.message;
    VtzStream deep_read(memory(deep_io->str()), VtzStream::read_mode, deep_error);
    auto deep_back = read_object<Component>(deep_read, static_cast<uint64_t>(deep_location), true,
                                            "Component", deep_error);
    ASSERT_NE(deep_back, nullptr) << deep_error.message;
    // The top is c4999, and its dependencies are c0 to c4998 plus the leaf: 4999 + 1 = 5000.
    EXPECT_EQ(deep_back->name, "c4999");
    EXPECT_EQ(deep_back->dependencies().size(), 5000u);
}

TEST(ComponentStoreTest, JsonRoundTripKeepsHierarchyConnectionsAndNamedSpecs) {
    auto top = sample();
    ErrorHandler error;
    auto io = memory();
    std::string key;
    {
        Store store(io, Store::writing, error);
        // add_object returns the key under which top is stored.
        key = store.add_object(top, true, error);
        store.close(error);
    }
    ASSERT_EQ(error.level, 0) << error.message;
    nlohmann::json document = nlohmann::json::parse(io->str());
    // Each component is written under its own key in "data", so the child is looked up by its key.
    const nlohmann::json& child_json =
        document["data"][top->references[0]->component->key()];
    // Each port entry's second element holds the port. P0's spec is written as the technology's
    // name, P1's copy as a full object.
    EXPECT_EQ(child_json["ports"][0][1]["spec"], "Strip");
    EXPECT_TRUE(child_json["ports"][1][1]["spec"].is_object());

    Store reader(memory(io->str()), Store::reading, error);
    auto objects = read_store_object(reader, error);
    ASSERT_EQ(objects.size(), 1u) << error.message;
    auto back = std::dynamic_pointer_cast<Component>(objects[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->equals(*top));
    // After reading, the named spec is the technology's own object, not an equal duplicate.
    EXPECT_EQ(back->references[0]->component->ports["P0"]->spec,
              back->technology->ports["Strip"]);
    EXPECT_EQ(back->virtual_nets[0][2].reference, nullptr);
}

// Each case edits one field of the first reference in a valid document and expects the reader to
// return nothing, with the exact message.
TEST(ComponentStoreTest, JsonReaderRefusesBadValues) {
    auto technology = std::make_shared<Technology>();
    auto top = make_component("top", technology);
    top->references.push_back(make_reference(make_component("c", technology)));
    ErrorHandler error;
    auto io = memory();
    std::string key;
    {
        Store store(io, Store::writing, error);
        key = store.add_object(top, true, error);
        store.close(error);
    }
    const nlohmann::json document = nlohmann::json::parse(io->str());
    struct Case {
        const char* member;
        nlohmann::json replacement;
        const char* message;
    };
    // A boolean where the reader wants an integer flag, and a type value that does not name a
    // reference.
    const Case cases[] = {
        {"x_reflection", true, "Expected integer 0 or 1."},
        {"type", 25 + 256, "Expected type 'Reference', found ''."},
    };
    for (const Case& c : cases) {
        // Each case starts from an untouched copy, so only one field is bad per read.
        nlohmann::json bad = document;
        bad["data"][key]["references"][0][c.member] = c.replacement;
        ErrorHandler read_error;
        Store reader(memory(bad.dump()), Store::reading, read_error);
        EXPECT_TRUE(read_store_object(reader, read_error).empty());
        EXPECT_EQ(read_error.message, c.message);
    }
}

TEST(ComponentStoreTest, ComponentWithConnectionsEqualsItsCopy) {
    auto top = sample();
    DeepCopyMemo memo;
    // A deep copy makes new reference objects, yet equals compares content, so the copy still
    // matches top.
    auto copy = top->copy(false, false, memo);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->virtual_connections[0].reference0, top->virtual_connections[0].reference0);
    EXPECT_TRUE(copy->equals(*top));
    // The connection's second end was P0 of b; changing it to P1 is enough to break equality.
    copy->virtual_connections[0].port_name1 = "P1";
    EXPECT_FALSE(copy->equals(*top));
}

}  // namespace
}  // namespace ostra
