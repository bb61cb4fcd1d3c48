#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/base_type.hpp"

namespace ostra {

struct DeepCopyMemo;
struct ErrorHandler;
class Store;
class VtzStream;

// Material of a solid, an extrusion or a technology background (type tag 6). The core never
// looks inside: the binding implements it around a simulation-package object. The reading
// operations (`value_from_json`, `from_bytes`, `from_cbor`) are called on the prototype
// registered in `config`.
class Medium : public BaseType {
  public:
    Medium() : BaseType(TypeTag::Medium) {}
    Medium(const Medium&) = default;
    ~Medium() override = default;

    // A new medium holding a copy of this one (deep when asked).
    virtual std::shared_ptr<Medium> copy(bool deep) = 0;
    // A deep copy within one deep-copy request. Media that wrap host values copy them through
    // the request's host memo, so a value reached twice in one request is copied once; the
    // default is `copy(true)`.
    virtual std::shared_ptr<Medium> deep_copy(DeepCopyMemo& memo);
    virtual bool equals(const std::shared_ptr<Medium>& other) = 0;
    // Consistent with `equals`.
    virtual uint64_t hash() = 0;
    // Writes the medium's own JSON value; false when it cannot.
    virtual bool value_to_json(nlohmann::json& out) = 0;
    // A new medium from a JSON value; null on failure.
    virtual std::shared_ptr<Medium> value_from_json(const nlohmann::json& value) = 0;
    // Replaces `out` by the serialised bytes; false when they are empty.
    virtual bool to_bytes(std::string& out) = 0;
    // A new medium from serialised bytes; null on failure.
    virtual std::shared_ptr<Medium> from_bytes(const std::string& bytes) = 0;
    // A new medium from CBOR-encoded JSON; null on failure.
    virtual std::shared_ptr<Medium> from_cbor(const std::string& bytes) = 0;

    // Record (version 0): the bytes, length-prefixed. Nothing at all is written when the medium
    // has no bytes.
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Medium>& medium, ErrorHandler& error);
    // Null when the header check fails or the prototype cannot rebuild the medium.
    static std::shared_ptr<Medium> read_record(VtzStream& stream, ErrorHandler& error);
    // {"type": 6, "type_version": "0.0", "medium": value, "properties": ...}; JSON null and
    // "Error in object serialization." when the medium has no JSON value.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Medium>& medium,
                        ErrorHandler& error);
    static std::shared_ptr<Medium> from_json(Store& store, const nlohmann::json& value,
                                             ErrorHandler& error);
};

// Optical and electrical medium of an extrusion or a technology; either may be null.
struct Media {
    std::shared_ptr<Medium> optical;
    std::shared_ptr<Medium> electrical;

    // Classification numbers for `get`.
    static constexpr unsigned optical_classification = 0;
    static constexpr unsigned electrical_classification = 1;

    // Number of members set (0 to 2).
    int count() const { return (optical ? 1 : 0) + (electrical ? 1 : 0); }
    // 0: optical; 1: electrical, falling back to optical; 2 and above: null.
    std::shared_ptr<Medium> get(unsigned classification) const;
    // Each member copied deeply (null stays null).
    Media deep_copy() const;
    // Each member copied by `Medium::deep_copy` within the request (null stays null).
    Media deep_copy(DeepCopyMemo& memo) const;
    // Both null, or both set and equal, member by member.
    bool equals(const Media& other) const;
    // The optical medium's text alone when only it is set, else {"optical": ..., "electrical":
    // ...}.
    std::string to_string(bool repr) const;

    // Flags byte (bit 0 optical, bit 1 electrical), then the store location of each set member.
    void write(VtzStream& stream, std::ostream& out, ErrorHandler& error) const;
    // False when a medium the flags announce cannot be read.
    bool read(VtzStream& stream, ErrorHandler& error);
};

}  // namespace ostra
