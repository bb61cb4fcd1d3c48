#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base_type.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"

namespace ostra {

class FileOutputStream;
class Store;

// How the JSON store reaches the JSON form of a class T. By default the static members
//
//     static void T::to_json(nlohmann::json& out, Store& store,
//                            const std::shared_ptr<T>& object, ErrorHandler& error);
//         (or: static nlohmann::json T::to_json(Store&, const std::shared_ptr<T>&,
//                                               ErrorHandler&);)
//     static std::shared_ptr<T> T::from_json(Store& store, const nlohmann::json& value,
//                                            ErrorHandler& error);
//
// A class whose functions have other names specialises JsonCodec<T> next to their declaration.
// Writers produce {"type": tag, "type_version": "0.0", ...}; components and technologies they
// refer to are filed with Store::add_object and written as their key. Readers refuse another
// "type" with "Expected type '<Name>', found '<name>'." and turn keys back into objects with
// Store::get_object. Both may throw (missing members, wrong kinds, bool_from_json): the store
// records the exception's text as an error.
template <class T>
struct JsonCodec {
    static void write(nlohmann::json& out, Store& store, const std::shared_ptr<T>& object,
                      ErrorHandler& error) {
        if constexpr (requires { T::to_json(out, store, object, error); })
            T::to_json(out, store, object, error);
        else
            out = T::to_json(store, object, error);
    }
    static std::shared_ptr<T> read(Store& store, const nlohmann::json& value,
                                   ErrorHandler& error) {
        return T::from_json(store, value, error);
    }
};

template <>
struct JsonCodec<Properties> {
    static void write(nlohmann::json& out, Store& store,
                      const std::shared_ptr<Properties>& properties, ErrorHandler&) {
        Properties::to_json(out, store, properties);
    }
    static std::shared_ptr<Properties> read(Store& store, const nlohmann::json& value,
                                            ErrorHandler& error) {
        return Properties::from_json(store, value, error);
    }
};

// The JSON object store: a set of core objects as one JSON document
//
//     {"config": {...}, "data": {key: object JSON, ...}, "properties": ... | null,
//      "top_content": [[key, type tag], ...], "type": 1, "type_version": "0.0"}
//
// Write mode files each object once under its key (BaseType::key: the identity text, or the PDA
// identifier of components and technologies) and writes the document at close. Read mode parses
// the whole document at construction and rebuilds objects on request, each key once, so shared
// objects come back shared. A dry run files the same objects without producing any text.
class Store : public BaseType {
  public:
    using ObjectMap = std::unordered_map<std::string, std::shared_ptr<BaseType>>;

    static constexpr int32_t reading = 0;
    static constexpr int32_t writing = 1;
    // Deepest nesting of object rebuilding; a deeper document is refused.
    static constexpr int max_read_depth = 512;

    // Where the document is written or read from; released after parsing and after writing.
    std::shared_ptr<std::iostream> stream;
    // Read mode: every member of "data".
    std::unordered_map<std::string, nlohmann::json> parsed_data;
    // Write mode: the compact text of each filed key (empty while it is being converted, and
    // always empty in a dry run).
    std::unordered_map<std::string, std::string> json_texts;
    // Write mode: every object filed; read mode: the objects rebuilt (null while one is being
    // rebuilt or after its rebuilding failed).
    ObjectMap objects;
    // The objects handed in directly, in order, repeats included.
    std::vector<std::pair<std::string, uint8_t>> top_content;
    // Read mode: the document's "config"; write mode: filled at close.
    nlohmann::json config;
    int32_t write_mode;
    bool closed = false;
    bool dry_run = false;
    // Nesting of get_object calls in progress.
    int read_depth = 0;
    // Set when filing an object failed: the document is then never written.
    bool write_failed = false;

    // Over a byte stream; in read mode the document is parsed at once (errors into `error`).
    Store(std::shared_ptr<std::iostream> stream, int32_t write_mode, ErrorHandler& error);
    // Opens the file; "Unable to open '<filename>'." when it cannot (in write mode with the
    // system's reason before the period), and then nothing is read or written. In write mode the
    // document goes to a temporary file that replaces the file only when the whole document is
    // written (core/codec/file_streams.hpp).
    Store(const std::string& filename, int32_t write_mode, ErrorHandler& error);
    // A dry run: a write-mode store without stream or texts.
    explicit Store(ErrorHandler& error);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    // Closes with a private handler whose messages are dropped.
    ~Store() override;

    // Files an object (and, through its writer, what it refers to) and answers its key; an empty
    // key for null. `top` lists it in "top_content" on every call. A key already filed is not
    // converted again, whatever object it now stands for.
    template <class T>
    std::string add_object(const std::shared_ptr<T>& object, bool top, ErrorHandler& error);

    // The object stored under a key, rebuilt once and then shared. Null with
    // "<kind> required, but missing in stored data." for an empty key when `required`, with
    // "<kind> not found in data: <key>" for a key not in "data", and silently for a key whose
    // object is being rebuilt, failed, or is not a T. `kind` null means "Object".
    template <class T>
    std::shared_ptr<T> get_object(const std::string& key, bool required, const char* kind,
                                  ErrorHandler& error);

    // The "type" number of the JSON stored under a key; 0 when the key is not in "data".
    uint8_t object_type(const std::string& key, ErrorHandler& error);

    // Writes the document (write mode), hands out the objects (dry run) and empties the maps.
    // Only the first call does anything. `objects_out`, when given, receives `objects` after a
    // successful write or dry run.
    void close(ErrorHandler& error, ObjectMap* objects_out = nullptr);
    // Closes without writing anything: a file this store would write stays as it was.
    void discard();

    using Writer = void (*)(nlohmann::json& out, Store& store,
                            const std::shared_ptr<BaseType>& object, ErrorHandler& error);
    using Reader = std::shared_ptr<BaseType> (*)(Store& store, const nlohmann::json& value,
                                                 ErrorHandler& error);

  private:
    // Write mode over a file: the file written, committed after the whole document.
    std::shared_ptr<FileOutputStream> file_output_;

    std::string add(const std::shared_ptr<BaseType>& object, bool top, ErrorHandler& error,
                    Writer writer);
    std::shared_ptr<BaseType> get(const std::string& key, bool required, const char* kind,
                                  ErrorHandler& error, Reader reader);
    void read_document(ErrorHandler& error);
    bool write_document(ErrorHandler& error);
};

// The document reader run by the read-mode constructors.
void read_store_json(Store& store, ErrorHandler& error);
// Closes the store (Store::close).
void write_store_json(Store& store, ErrorHandler& error, Store::ObjectMap* objects_out = nullptr);

// A JSON integer 0 or 1 as false or true; anything else (true, false, 2, -1, 1.0, ...) throws
// std::runtime_error "Expected integer 0 or 1.".
bool bool_from_json(const nlohmann::json& value);

// [layer, datatype].
nlohmann::json layer_to_json(const Layer& layer);

// Compact text with non-ASCII characters kept as they are and invalid UTF-8 bytes dropped.
std::string dump_json(const nlohmann::json& value);

template <class T>
std::string Store::add_object(const std::shared_ptr<T>& object, bool top, ErrorHandler& error) {
    Writer writer = [](nlohmann::json& out, Store& store, const std::shared_ptr<BaseType>& base,
                       ErrorHandler& e) {
        JsonCodec<T>::write(out, store, std::static_pointer_cast<T>(base), e);
    };
    return add(object, top, error, writer);
}

template <class T>
std::shared_ptr<T> Store::get_object(const std::string& key, bool required, const char* kind,
                                     ErrorHandler& error) {
    Reader reader = [](Store& store, const nlohmann::json& value,
                       ErrorHandler& e) -> std::shared_ptr<BaseType> {
        return JsonCodec<T>::read(store, value, e);
    };
    return std::dynamic_pointer_cast<T>(get(key, required, kind, error, reader));
}

}  // namespace ostra
