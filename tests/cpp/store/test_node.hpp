/*
 * Defines TestNode, a BaseType whose record holds a length-prefixed name followed by the varint
 * locations of its children, and make_node, which builds one. write_record stores the children
 * before the parent lists their locations, so every location it writes is already known.
 * read_record reads in the same order and resolves each location through read_object, so a child
 * shared by several parents comes back as one object. to_json and from_json do the same through a
 * JSON store using keys instead of locations. The boolean fields let a test make a write report an
 * error, fail quietly, write nothing or point back at its own record.
 */
#pragma once

// A small core object for the object-store tests: a named node with child nodes, stored with the
// type tag it was made with (Rectangle unless told otherwise) and read back as a Rectangle.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/base_type.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "core/type_tag.hpp"

namespace store_test {

class TestNode : public ostra::BaseType {
  public:
    std::string name;
    std::vector<std::shared_ptr<TestNode>> children;
    // Test hooks: write the record's own location as an extra child; report an error.
    bool refer_to_itself = false;
    bool fail_write = false;
    // Test hooks: return false without a message; write no bytes at all.
    bool fail_quietly = false;
    bool write_nothing = false;
    // Key in the JSON store instead of the identity text, when not empty.
    std::string key_text;

    // The tag goes to BaseType and is what the record header stores, but read_record always
    // expects Rectangle, so a node made with another tag can be written and is then refused on
    // reading.
    explicit TestNode(std::string name = {}, ostra::TypeTag tag = ostra::TypeTag::Rectangle)
        : BaseType(tag), name(std::move(name)) {}

    static bool write_record(ostra::VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<TestNode>& node, ostra::ErrorHandler& error) {
        // Returns success before any byte is written; the writer tests expect such a node, and a
        // parent holding it, to be left out of the stream.
        if (node->write_nothing) return true;
        // Writes type version 0, the highest version read_record accepts.
        ostra::write_record_header(stream, out, node, 0, error);
        ostra::write_length_prefixed_string(out, node->name);
        // Children are written, or found already written, before this record's location list is
        // emitted; passing false keeps them off the top-level list.
        std::vector<int64_t> locations;
        for (const auto& child : node->children)
            locations.push_back(ostra::write_object(stream, child, false, error));
        if (node->refer_to_itself) locations.push_back(stream.io->tellp());
        ostra::write_varint(out, locations.size());
        for (int64_t location : locations)
            ostra::write_varint(out, static_cast<uint64_t>(location));
        // The error is set only after all bytes are out, so the caller must drop a record that
        // looks complete; the return value does not depend on it.
        if (node->fail_write) error.set_error("Test node refused.");
        return !node->fail_quietly;
    }

    static std::shared_ptr<TestNode> read_record(ostra::VtzStream& stream,
                                                 ostra::ErrorHandler& error) {
        auto node = std::make_shared<TestNode>();
        // On a type or version mismatch the handler already holds the message, so nothing is added
        // here.
        if (!ostra::read_record_header(stream, ostra::TypeTag::Rectangle, 0, node->properties,
                                       error))
            return nullptr;
        node->name = ostra::read_length_prefixed_string(stream);
        uint64_t count = ostra::read_count(stream, 1);
        // The loop also stops when the stream fails, so a count larger than the remaining data
        // ends early instead of reading garbage.
        for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
            uint64_t location = ostra::read_varint(stream);
            // Children are optional here: a location 0 gives a null child without an error, which
            // the reference-cycle test relies on.
            auto child = ostra::read_object<TestNode>(stream, location, false, "TestNode", error);
            // A failure anywhere below, including one set earlier in the same handler, drops the
            // whole node.
            if (error.failed()) return nullptr;
            node->children.push_back(std::move(child));
        }
        return node;
    }

    // An empty key_text falls back to the identity-based key from BaseType.
    std::string key() override { return key_text.empty() ? BaseType::key() : key_text; }

    // {"type": tag, "type_version": "0.0", "name", "children": [keys], "properties"}.
    static void to_json(nlohmann::json& out, ostra::Store& store,
                        const std::shared_ptr<TestNode>& node, ostra::ErrorHandler& error) {
        // Each child is added to the store first and only the key it returns is kept, so shared
        // children are stored once.
        nlohmann::json children = nlohmann::json::array();
        for (const auto& child : node->children)
            children.push_back(store.add_object(child, false, error));
        // As in write_record, the error is reported but the JSON is still filled in.
        if (node->fail_write) error.set_error("Test node refused.");
        nlohmann::json properties;
        ostra::properties_to_json(properties, store, node->properties);
        out = {{"type", node->tag_value()}, {"type_version", "0.0"}, {"name", node->name},
               {"children", std::move(children)}, {"properties", std::move(properties)}};
    }

    static std::shared_ptr<TestNode> from_json(ostra::Store& store, const nlohmann::json& value,
                                               ostra::ErrorHandler& error) {
        // The tag is compared with 12, which this check treats as Rectangle; any other value is
        // reported as a mismatch against Rectangle.
        auto tag = value.at("type").get<uint8_t>();
        if (tag != 12) {
            error.set_error(ostra::type_mismatch_message(ostra::TypeTag::Rectangle, tag));
            return nullptr;
        }
        auto node = std::make_shared<TestNode>(value.at("name").get<std::string>());
        for (const auto& key : value.at("children")) {
            // Children are required here, unlike read_record, so a key the store cannot resolve
            // sets an error.
            auto child = store.get_object<TestNode>(key.get<std::string>(), true, "TestNode",
                                                    error);
            if (error.failed()) return nullptr;
            node->children.push_back(std::move(child));
        }
        const auto& properties = value.at("properties");
        // A null "properties" entry leaves the node's default properties in place.
        if (!properties.is_null())
            node->properties = ostra::Properties::from_json(store, properties, error);
        return node;
    }
};

inline std::shared_ptr<TestNode> make_node(std::string name,
                                           std::vector<std::shared_ptr<TestNode>> children = {}) {
    auto node = std::make_shared<TestNode>(std::move(name));
    node->children = std::move(children);
    return node;
}

}  // namespace store_test
