/*
 * Reads and writes the JSON object store. In read mode the constructor parses the whole document
 * into parsed_data, and get rebuilds each key at most once through a type-erased Reader, caching
 * the result in objects. In write mode add converts each object once through a Writer into compact
 * text in json_texts. close then writes the document with sorted keys and, for a file, commits it,
 * so the target changes only after a full write. A dry run does the same conversions but keeps no
 * text and writes nothing.
 */
#include "core/codec/json_store.hpp"

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "core/codec/file_streams.hpp"
#include "core/config_data.hpp"
#include "core/type_tag.hpp"

namespace ostra {

namespace {

std::shared_ptr<std::iostream> open_file_for_parsing(const std::string& filename) {
    auto file = std::make_shared<std::fstream>();
    // A failed open shows in fail(), which the constructor checks.
    file->open(filename, std::ios::binary | std::ios::in);
    return file;
}

}  // namespace

std::string dump_json(const nlohmann::json& value) {
    // An indent of -1 gives compact text; false keeps non-ASCII characters as they are; the ignore
    // handler drops invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

bool bool_from_json(const nlohmann::json& value) {
    // Booleans, floats and strings fall through to the throw. nlohmann parses 1 as unsigned and -1
    // as signed, so both integer kinds are checked.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto v = value.get<uint64_t>();
            if (v <= 1) return v == 1;
        } else {
            auto v = value.get<int64_t>();
            if (v == 0 || v == 1) return v == 1;
        }
    }
    throw std::runtime_error("Expected integer 0 or 1.");
}

nlohmann::json layer_to_json(const Layer& layer) {
    return nlohmann::json::array({layer.layer, layer.datatype});
}

// ---------------------------------------------------------------- construction

Store::Store(std::shared_ptr<std::iostream> stream, int32_t write_mode, ErrorHandler& error)
    : BaseType(TypeTag::Store), stream(std::move(stream)), write_mode(write_mode) {
    // read_store_json returns at once unless write_mode is reading, so a writing store parses
    // nothing.
    read_store_json(*this, error);
}

Store::Store(const std::string& filename, int32_t write_mode, ErrorHandler& error)
    : BaseType(TypeTag::Store), write_mode(write_mode) {
    if (write_mode == writing) {
        // file_output_ keeps the typed pointer, which is needed for commit and the failure text;
        // stream shares the same object.
        file_output_ = open_file_for_writing(filename);
        stream = file_output_;
    } else {
        stream = open_file_for_parsing(filename);
    }
    // When reading, file_output_ is null, so the message carries no system reason.
    if (stream->fail()) {
        error.set_error(
            with_failure_reason("Unable to open '" + filename + "'", file_output_.get()));
        return;
    }
    read_store_json(*this, error);
}

// Without a stream, close takes the dry-run branch and writes nothing.
Store::Store(ErrorHandler&) : BaseType(TypeTag::Store), write_mode(writing), dry_run(true) {}

Store::~Store() {
    // A destructor has no caller to report to, so errors go to a handler that is then dropped.
    ErrorHandler dropped;
    close(dropped);
}

// ---------------------------------------------------------------- reading

void read_store_json(Store& store, ErrorHandler& error) {
    // Also returns once the stream has been released, so a second call does nothing.
    if (store.write_mode != Store::reading || !store.stream) return;
    try {
        nlohmann::json document;
        // Reads one value; text after it is not looked at.
        *store.stream >> document;
        // Releases the file as soon as the text is parsed; everything after this works on the
        // parsed value.
        store.stream.reset();
        // at() throws on a missing member, and the catch below turns that into an error.
        uint8_t tag = static_cast<uint8_t>(document.at("type").get<int64_t>());
        if (tag != static_cast<uint8_t>(TypeTag::Store)) {
            error.set_error("Expected type 'VeltraneStore', found '" + std::string(type_name(tag)) +
                            "'.");
            return;
        }
        for (auto& [key, value] : document.at("data").items())
            store.parsed_data[key] = std::move(value);
        for (const nlohmann::json& element : document.at("top_content"))
            store.top_content.emplace_back(
                element.at(0).get<std::string>(),
                static_cast<uint8_t>(element.at(1).get<int64_t>()));
        store.config = document.at("config");
        const nlohmann::json& properties = document.at("properties");
        // "properties" must be present, but it may be null.
        if (!properties.is_null())
            store.properties = Properties::from_json(store, properties, error);
    } catch (const std::exception& exception) {
        error.set_error(exception.what());
    }
    // Also releases the stream when parsing threw before the reset above.
    store.stream.reset();
}

uint8_t Store::object_type(const std::string& key, ErrorHandler& error) {
    auto found = parsed_data.find(key);
    if (found == parsed_data.end()) return 0;
    try {
        // A missing or non-integer "type" reports the exception and answers 0, as an absent key
        // does.
        return static_cast<uint8_t>(found->second.at("type").get<int64_t>());
    } catch (const std::exception& exception) {
        error.set_error(exception.what());
        return 0;
    }
}

std::shared_ptr<BaseType> Store::get(const std::string& key, bool required, const char* kind,
                                     ErrorHandler& error, Reader reader) {
    if (!kind) kind = "Object";
    if (key.empty()) {
        // An empty key stands for no object, which is an error only when the object is required.
        if (required) error.set_error(std::string(kind) + " required, but missing in stored data.");
        return nullptr;
    }
    auto stored = parsed_data.find(key);
    if (stored == parsed_data.end()) {
        error.set_error(std::string(kind) + " not found in data: " + key);
        return nullptr;
    }
    auto cached = objects.find(key);
    // A cached null means the key is being rebuilt further up or failed earlier. Returning it ends
    // reference cycles.
    if (cached != objects.end()) return cached->second;
    // With 512 rebuilds in progress the next one is refused before recursing, which bounds stack
    // depth.
    if (read_depth >= max_read_depth) {
        error.set_error(std::string(kind) + " " + key + " is nested too deeply. Invalid data.");
        return nullptr;
    }

    // The key is marked before the reader runs, so a reference back to it gets null instead of
    // recursing.
    objects[key] = nullptr;
    std::shared_ptr<BaseType> object;
    ++read_depth;
    try {
        object = reader(*this, stored->second, error);
    } catch (const std::exception& exception) {
        error.set_error(exception.what());
        object.reset();
    }
    // The depth is restored even after an exception, because the catch swallows it.
    --read_depth;
    // A failed rebuild stays cached as null, so later requests get null without retrying.
    if (object) objects[key] = object;
    return object;
}

// ---------------------------------------------------------------- writing

std::string Store::add(const std::shared_ptr<BaseType>& object, bool top, ErrorHandler& error,
                       Writer writer) {
    if (!object) return {};
    std::string key = object->key();
    // Listed on every call with top set, even when the key is already filed.
    if (top) top_content.emplace_back(key, object->tag_value());
    if (json_texts.count(key)) return key;
    // The key is marked filed before conversion, so a cycle through the writer stops at the check
    // above.
    json_texts[key];
    // Only an error that first appears during this conversion sets write_failed.
    bool failed_before = error.failed();
    try {
        nlohmann::json value;
        writer(value, *this, object, error);
        // In a dry run the text stays empty.
        if (!dry_run) json_texts[key] = dump_json(value);
        objects[key] = object;
    } catch (const std::exception& exception) {
        error.set_error(exception.what());
    }
    if (!failed_before && error.failed()) write_failed = true;
    return key;
}

void Store::close(ErrorHandler& error, ObjectMap* objects_out) {
    // closed is set first, so a later call or the destructor does nothing.
    if (closed) return;
    closed = true;
    bool hand_out = false;
    if (dry_run) {
        // Converting config and properties surfaces their errors; the properties JSON is
        // discarded.
        if (config_to_json(config, *this, error)) {
            if (properties) {
                nlohmann::json unused;
                Properties::to_json(unused, *this, properties);
            }
            hand_out = true;
        }
    } else if (write_mode == writing && stream && !stream->fail()) {
        if (write_failed)
            error.set_error("Unable to complete JSON store: an object could not be converted.");
        else
            hand_out = write_document(error);
        // Commit happens only after a full write. Otherwise the reset below drops the temporary
        // file and the target stays as it was.
        if (hand_out && file_output_ && !file_output_->commit()) {
            error.set_error(with_failure_reason("File I/O error", file_output_.get()));
            hand_out = false;
        }
        stream.reset();
    }
    file_output_.reset();
    // Objects are handed out only on success, before the maps are cleared.
    if (hand_out && objects_out) *objects_out = std::move(objects);
    parsed_data.clear();
    json_texts.clear();
    objects.clear();
    top_content.clear();
    stream.reset();
}

bool Store::write_document(ErrorHandler& error) {
    if (!config_to_json(config, *this, error)) return false;
    // Checked again because config_to_json can itself file objects through add.
    if (write_failed) {
        // The default technology could not be converted.
        error.set_error("Unable to complete JSON store: an object could not be converted.");
        return false;
    }
    try {
        nlohmann::json properties_json;
        if (properties) Properties::to_json(properties_json, *this, properties);
        nlohmann::json top = nlohmann::json::array();
        for (const auto& [key, tag] : top_content) top.push_back(nlohmann::json::array({key, tag}));

        std::vector<const std::string*> keys;
        // Pointers avoid copying the keys. Sorting gives "data" the same byte order whatever the
        // map's order.
        keys.reserve(json_texts.size());
        for (const auto& entry : json_texts) keys.push_back(&entry.first);
        // std::string compares its characters as unsigned bytes.
        std::sort(keys.begin(), keys.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });

        std::ostream& out = *stream;
        // The members are written by hand in name order, so each object's text, already made, is
        // spliced in without parsing it again.
        out << "{\"config\":" << dump_json(config) << ",\"data\":{";
        bool first = true;
        for (const std::string* key : keys) {
            if (!first) out << ',';
            first = false;
            // The key goes through dump_json so that quotes and control characters are escaped.
            out << dump_json(nlohmann::json(*key)) << ':' << json_texts[*key];
        }
        out << "},\"properties\":" << dump_json(properties_json)
            << ",\"top_content\":" << dump_json(top)
            << ",\"type\":" << static_cast<int>(tag_value()) << ",\"type_version\":\"0.0\"}";
        // The flush writes the buffer out, so a write failure shows in fail() before commit.
        out.flush();
        if (out.fail()) {
            error.set_error(with_failure_reason("File I/O error", file_output_.get()));
            return false;
        }
        return true;
    } catch (const std::exception& exception) {
        error.set_error(exception.what());
        return false;
    }
}

void Store::discard() {
    // The file stream is dropped without a commit, which leaves the target untouched. With the
    // stream null, close skips its write branch.
    file_output_.reset();
    stream.reset();
    ErrorHandler dropped;
    close(dropped);
}

void write_store_json(Store& store, ErrorHandler& error, Store::ObjectMap* objects_out) {
    // Nothing is done beyond close, which also means only the first call writes.
    store.close(error, objects_out);
}

}  // namespace ostra
