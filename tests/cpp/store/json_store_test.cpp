/*
 * Tests the JSON store by writing objects into an in-memory stream and reading them back, checking
 * the document's layout and byte order, the messages for damaged input, object lookup and its
 * cache, cycles and nesting depth, failed writes, dry runs and the top-level readers chosen by
 * type tag. Most round trips go through export_nodes, which adds each node as top content and
 * closes the store so the text is produced, and import_nodes, which reads every top-content key
 * back as a required TestNode. The stream is shared, so a test reads its text only after close.
 */
#include "core/codec/json_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/rectangle.hpp"
#include "store/json_content.hpp"
#include "technology/technology.hpp"
#include "test_node.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Store;
using store_test::make_node;
using store_test::TestNode;

// Opened for both reading and writing in binary mode and shared, so a store can write into it
// while the test still holds it for str().
std::shared_ptr<std::stringstream> memory(const std::string& text = {}) {
    return std::make_shared<std::stringstream>(text,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

std::string export_nodes(const std::vector<std::shared_ptr<TestNode>>& nodes,
                         ErrorHandler& error) {
    auto io = memory();
    Store store(io, Store::writing, error);
    for (const auto& node : nodes) store.add_object(node, true, error);
    // The text is taken only after close, once the document is complete.
    store.close(error);
    return io->str();
}

std::vector<std::shared_ptr<TestNode>> import_nodes(const std::string& text, ErrorHandler& error) {
    Store store(memory(text), Store::reading, error);
    std::vector<std::shared_ptr<TestNode>> nodes;
    // If opening failed, nothing is read and the list stays empty.
    if (error.failed()) return nodes;
    for (const auto& [key, tag] : store.top_content)
        nodes.push_back(store.get_object<TestNode>(key, true, "TestNode", error));
    return nodes;
}

}  // namespace

TEST(StoreTest, RoundTripKeepsSharingAndOrder) {
    auto shared = make_node("shared");
    auto a = make_node("a", {shared});
    auto b = make_node("b", {shared});
    a->properties = std::make_shared<ostra::Properties>();
    a->properties->entries["k"] = {ostra::PropertyValue(int64_t{5})};
    ErrorHandler error;
    // a is added twice, so the data holds three objects (a, b and shared) while top content lists
    // three keys, the first and last the same.
    std::string text = export_nodes({a, b, a}, error);
    ASSERT_FALSE(error.failed()) << error.message;

    auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["data"].size(), 3u);
    EXPECT_EQ(document["top_content"].size(), 3u);
    EXPECT_EQ(document["top_content"][0], document["top_content"][2]);
    EXPECT_EQ(document["type"], 1);
    EXPECT_EQ(document["type_version"], "0.0");
    // No properties were set on the store itself, so its properties entry is null.
    EXPECT_TRUE(document["properties"].is_null());

    auto nodes = import_nodes(text, error);
    ASSERT_FALSE(error.failed()) << error.message;
    ASSERT_EQ(nodes.size(), 3u);
    // Repeated keys and the shared child come back as the same objects, not as equal copies.
    EXPECT_EQ(nodes[0], nodes[2]);
    EXPECT_EQ(nodes[0]->name, "a");
    EXPECT_EQ(nodes[0]->children[0], nodes[1]->children[0]);
    ASSERT_TRUE(nodes[0]->properties);
    EXPECT_EQ(*nodes[0]->properties, *a->properties);
}

TEST(StoreTest, WritesKeysInByteOrderAsCompactText) {
    std::vector<std::shared_ptr<TestNode>> nodes;
    // The keys are given out of order and include a two-byte UTF-8 key; the name mixes that
    // character with a lone 0xFF byte.
    for (const char* key : {"B", "a", "AB", "A", "\xc3\xa9"}) {
        nodes.push_back(make_node("caf\xc3\xa9 \xff"));
        nodes.back()->key_text = key;
    }
    ErrorHandler error;
    std::string text = export_nodes(nodes, error);
    ASSERT_FALSE(error.failed()) << error.message;
    size_t data = text.find("\"data\":{");
    ASSERT_NE(data, std::string::npos);
    std::vector<std::string> order;
    // Expected byte order: uppercase letters sort before lowercase, and the UTF-8 key, whose first
    // byte is above 0x7F, comes last.
    for (const char* key : {"\"A\":", "\"AB\":", "\"B\":", "\"a\":", "\"\xc3\xa9\":"})
        order.push_back(std::to_string(text.find(key, data)));
    // Each key must appear after the one before it. Below, the name is c, a, f and two bytes for
    // é, so its space lies five bytes past the start of the match.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_LT(std::stoul(order[i]), std::stoul(order[i + 1]));
    // No spaces between tokens: the first one is inside the name.
    EXPECT_EQ(text.find(' ', data), text.find("caf\xc3\xa9 ", data) + 5);
    EXPECT_EQ(text.find("\\u"), std::string::npos);                       // non-ASCII kept
    EXPECT_EQ(text.find('\xff'), std::string::npos);                       // invalid UTF-8 dropped
}

TEST(StoreTest, EmptyStoreWritesCompleteDocumentOnce) {
    auto io = memory();
    ErrorHandler error;
    {
        Store store(io, Store::writing, error);
        store.close(error);
        // A second close must not write the document again.
        store.close(error);
    }
    ASSERT_FALSE(error.failed()) << error.message;
    auto document = nlohmann::json::parse(io->str());
    EXPECT_EQ(document["data"], nlohmann::json::object());
    EXPECT_EQ(document["top_content"], nlohmann::json::array());
    EXPECT_EQ(document["config"]["grid"], 100);
    EXPECT_TRUE(document["config"]["default_technology"].is_null());
    // rfind at 0 checks that the text starts with the config entry, and the find from 1 checks
    // that no second document follows.
    EXPECT_EQ(io->str().rfind("{\"config\":", 0), 0u);
    EXPECT_EQ(io->str().find("{\"config\":", 1), std::string::npos);
}

TEST(StoreTest, RefusesDamagedDocumentsWithTheirMessages) {
    const std::string rest =
        "\"config\":{},\"data\":{},\"properties\":null,\"top_content\":[]";
    struct Case {
        std::string text;
        std::string message;  // a substring for the JSON library's own texts
        bool exact;
    };
    // Tags 26, 0 and 40 show the found name in the message, 40 giving an empty name; dropping
    // top_content, config or properties reports the missing key, and a one-element top_content
    // entry is out of range.
    const std::vector<Case> cases = {
        {"{" + rest + ",\"type\":26}", "Expected type 'VeltraneStore', found 'Component'.", true},
        {"{" + rest + ",\"type\":0}", "Expected type 'VeltraneStore', found 'Void'.", true},
        {"{" + rest + ",\"type\":40}", "Expected type 'VeltraneStore', found ''.", true},
        {"{\"config\":{},\"data\":{},\"properties\":null,\"type\":1}", "top_content", false},
        {"{\"data\":{},\"properties\":null,\"top_content\":[],\"type\":1}", "config", false},
        {"{\"config\":{},\"data\":{},\"top_content\":[],\"type\":1}", "properties", false},
        {"{" + rest + ",\"type\":1", "parse error", false},
        {"{" + rest + ",\"type\":\"1\"}", "type must be number", false},
        {"{\"config\":{},\"data\":{},\"properties\":{\"type\":3},\"top_content\":[],\"type\":1}",
         "Expected type 'Properties', found 'RandomVariable'.", true},
        {"{\"config\":{},\"data\":{},\"properties\":null,\"top_content\":[[\"k\"]],\"type\":1}",
         "out of range", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ErrorHandler error;
        Store store(memory(c.text), Store::reading, error);
        // Every case must fail while the store is constructed, before any object is asked for.
        ASSERT_TRUE(error.failed());
        if (c.exact)
            EXPECT_EQ(error.message, c.message);
        else
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
    // "type_version" is not read; text after the document is ignored.
    ErrorHandler fine;
    Store store(memory("{" + rest + ",\"type\":1,\"type_version\":7} trailing {"), Store::reading,
                fine);
    EXPECT_FALSE(fine.failed()) << fine.message;
}

// node is stored under K as a TestNode and other under O with the Circle tag, so lookups can hit a
// matching, a mismatched and a missing key.
TEST(StoreTest, GetObjectMessagesAndCache) {
    auto node = make_node("n");
    node->key_text = "K";
    auto other = make_node("o");
    other->key_text = "O";
    other->type_tag = ostra::TypeTag::Circle;
    ErrorHandler written;
    std::string text = export_nodes({node, other}, written);
    ASSERT_FALSE(written.failed()) << written.message;

    ErrorHandler error;
    Store store(memory(text), Store::reading, error);
    // An empty key that is not required gives null and no failure; object_type gives 0 for an
    // absent key and the stored tag for a present one, 13 for O.
    EXPECT_FALSE(store.get_object<TestNode>("", false, "Component", error));
    EXPECT_FALSE(error.failed());
    EXPECT_EQ(store.object_type("missing", error), 0);
    EXPECT_EQ(store.object_type("O", error), 13);
    EXPECT_FALSE(error.failed());
    EXPECT_FALSE(store.get_object<TestNode>("", true, "Component", error));
    EXPECT_EQ(error.message, "Component required, but missing in stored data.");

    ErrorHandler missing;
    // A non-empty key that is absent is reported even when it is not required.
    EXPECT_FALSE(store.get_object<TestNode>("nope", false, "Component", missing));
    EXPECT_EQ(missing.message, "Component not found in data: nope");

    ErrorHandler cached;
    auto first = store.get_object<TestNode>("K", true, nullptr, cached);
    EXPECT_TRUE(first);
    // The second lookup returns the cached object itself.
    EXPECT_EQ(store.get_object<TestNode>("K", true, nullptr, cached), first);
    // Asking for the cached K object as Properties yields null without a report.
    EXPECT_FALSE(store.get_object<ostra::Properties>("K", true, "Properties", cached));
    EXPECT_FALSE(cached.failed());

    ErrorHandler wrong;
    EXPECT_FALSE(store.get_object<TestNode>("O", true, "TestNode", wrong));
    EXPECT_EQ(wrong.message, "Expected type 'Rectangle', found 'Circle'.");
    // A failed rebuild is not tried again and reports nothing more.
    ErrorHandler again;
    EXPECT_FALSE(store.get_object<TestNode>("O", true, "TestNode", again));
    EXPECT_FALSE(again.failed());
}

TEST(StoreTest, CyclesAndDepth) {
    auto a = make_node("a");
    auto b = make_node("b", {a});
    // a and b point at each other, and the export must still finish.
    a->children = {b};
    ErrorHandler error;
    std::string text = export_nodes({a}, error);
    // Clearing a's children breaks the shared_ptr cycle so both nodes can be freed after the test.
    a->children.clear();
    ASSERT_FALSE(error.failed()) << error.message;
    auto nodes = import_nodes(text, error);
    ASSERT_FALSE(error.failed()) << error.message;
    ASSERT_EQ(nodes[0]->children.size(), 1u);
    // Where the cycle closes, the read child holds null instead of the first node again.
    EXPECT_FALSE(nodes[0]->children[0]->children[0]);

    std::shared_ptr<TestNode> chain = make_node("bottom");
    // Ten levels more than max_read_depth: writing accepts this depth, while reading must refuse
    // it with the nesting message.
    for (int i = 0; i < Store::max_read_depth + 10; ++i) chain = make_node("n", {chain});
    ErrorHandler deep;
    text = export_nodes({chain}, deep);
    ASSERT_FALSE(deep.failed()) << deep.message;
    import_nodes(text, deep);
    EXPECT_NE(deep.message.find(" is nested too deeply. Invalid data."), std::string::npos)
        << deep.message;
}

TEST(StoreTest, FailedConversionWritesNoDocument) {
    auto node = make_node("n");
    node->fail_write = true;
    ErrorHandler error;
    std::string text = export_nodes({node}, error);
    // The node's own refusal becomes the message, and no partial document is left in the stream.
    EXPECT_EQ(error.message, "Test node refused.");
    EXPECT_EQ(text, "");

    auto path = std::filesystem::temp_directory_path() / "no_such_dir_for_store" / "x.json";
    ErrorHandler unopened;
    {
        // Opening a path under a folder that does not exist fails; adding and closing afterwards
        // still run without replacing that message or creating the file.
        Store store(path.string(), Store::writing, unopened);
        store.add_object(make_node("n"), true, unopened);
        store.close(unopened);
    }
    EXPECT_EQ(unopened.message,
              "Unable to open '" + path.string() + "': No such file or directory.");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(StoreTest, DryRunFilesWithoutText) {
    auto leaf = make_node("leaf");
    auto root = make_node("root", {leaf});
    ErrorHandler error;
    // Built from an error handler alone, the store has no stream: it assigns keys and records
    // objects but leaves every JSON text empty.
    Store dry(error);
    std::string key = dry.add_object(root, true, error);
    // A null object gets an empty key and does not enter top content, which keeps its one entry.
    EXPECT_EQ(dry.add_object(std::shared_ptr<TestNode>(), true, error), "");
    EXPECT_EQ(dry.top_content.size(), 1u);
    for (const auto& [k, text] : dry.json_texts) EXPECT_EQ(text, "");
    Store::ObjectMap objects;
    // close fills the map with every object reached, here the root and its leaf, each under its
    // key.
    dry.close(error, &objects);
    ASSERT_FALSE(error.failed()) << error.message;
    EXPECT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[key], root);
    EXPECT_EQ(objects[leaf->key()], leaf);
}

TEST(StoreTest, BoolFromJsonAcceptsOnlyZeroAndOne) {
    EXPECT_FALSE(ostra::bool_from_json(nlohmann::json(0)));
    EXPECT_TRUE(ostra::bool_from_json(nlohmann::json(1)));
    EXPECT_TRUE(ostra::bool_from_json(nlohmann::json(uint64_t{1})));
    // Only the integers 0 and 1, signed or unsigned, are accepted; 1.0, booleans, strings, null
    // and other integers raise runtime_error with one message.
    for (const nlohmann::json& bad :
         {nlohmann::json(2), nlohmann::json(-1), nlohmann::json(1.0), nlohmann::json(true),
          nlohmann::json(false), nlohmann::json("1"), nlohmann::json()}) {
        SCOPED_TRACE(bad.dump());
        try {
            ostra::bool_from_json(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Expected integer 0 or 1.");
        }
    }
    // A layer becomes a two-element array of layer and datatype.
    EXPECT_EQ(ostra::layer_to_json(ostra::Layer{3, 7}), nlohmann::json::array({3, 7}));
}

TEST(StoreTest, ReadsTopLevelObjectsByTheirTags) {
    auto rectangle = std::make_shared<ostra::Rectangle>(ostra::Vector2i{10, 20},
                                                        ostra::Vector2i{300, 400}, 0.0);
    auto technology = std::make_shared<ostra::Technology>();
    technology->name = "process";
    auto properties = std::make_shared<ostra::Properties>();
    properties->entries["p"] = {ostra::PropertyValue(2.5)};
    auto io = memory();
    ErrorHandler error;
    {
        Store store(io, Store::writing, error);
        store.add_object(technology, true, error);
        store.add_object(rectangle, true, error);
        store.add_object(properties, true, error);
        // The technology is added again as a fourth top entry to check that it reads back as the
        // same object.
        store.add_object(technology, true, error);
        store.close(error);
    }
    ASSERT_FALSE(error.failed()) << error.message;

    Store store(memory(io->str()), Store::reading, error);
    auto objects = ostra::read_store_object(store, error);
    ASSERT_FALSE(error.failed()) << error.message;
    ASSERT_EQ(objects.size(), 4u);
    auto read_technology = std::dynamic_pointer_cast<ostra::Technology>(objects[0]);
    ASSERT_TRUE(read_technology);
    EXPECT_EQ(read_technology->name, "process");
    EXPECT_EQ(objects[3], objects[0]);
    auto read_rectangle = std::dynamic_pointer_cast<ostra::Rectangle>(objects[1]);
    ASSERT_TRUE(read_rectangle);
    EXPECT_TRUE(*read_rectangle == *rectangle);
    auto read_properties = std::dynamic_pointer_cast<ostra::Properties>(objects[2]);
    ASSERT_TRUE(read_properties);
    EXPECT_EQ(*read_properties, *properties);

    // Tags outside 2 to 36 are skipped; every kind inside that range is read by its own reader.
    std::string rest = "\"config\":{},\"properties\":null,\"type\":1";
    ErrorHandler skipped;
    // Keys x and y are not in data, yet no failure is reported, because their tags lie outside the
    // range that is read.
    Store skipping(memory("{" + rest + ",\"data\":{},\"top_content\":[[\"x\",0],[\"y\",40]]}"),
                   Store::reading, skipped);
    EXPECT_TRUE(ostra::read_store_object(skipping, skipped).empty());
    EXPECT_FALSE(skipped.failed()) << skipped.message;
    ErrorHandler matched;
    Store matching(memory("{" + rest +
                          ",\"data\":{\"c\":{\"type\":36,\"type_version\":\"0.0\",\"nets\":[1],"
                          "\"target\":[],\"offsets\":[],\"objective\":\"phase\",\"index\":null,"
                          "\"frequency\":1e14,\"tolerance\":0,\"min_gap\":0,\"bends\":\"equal\","
                          "\"strict\":true,\"properties\":null}},\"top_content\":[[\"c\",36]]}"),
                   Store::reading, matched);
    auto read_matching = ostra::read_store_object(matching, matched);
    ASSERT_EQ(read_matching.size(), 1u) << matched.message;
    // A hand-written record with tag 36 reads back as a PathLengthMatching, shown by its text
    // form.
    EXPECT_EQ(read_matching[0]->to_string(false), "PathLengthMatching 1 net(s), phase");
}
