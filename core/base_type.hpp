#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/type_tag.hpp"

// The interpreter's object type, declared only so that core objects can point back to their
// Python object without including Python headers.
struct _object;

namespace ostra {

class BaseType;
class Properties;

// Caller-owned memo of `append_content_key`: the objects already described, by address
// (`keys.size()` numbers them in order of first appearance, which is what containers write for an
// object met again). Containers pass it on to their members; shapes ignore it.
struct ContentKeyMemo {
    std::unordered_map<const BaseType*, std::string> keys;
};

// Appends `size` bytes of a field, as they lie in memory, to a content key.
inline void append_key_bytes(std::string& bytes, const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
}

// Common base of every core object that can be shared, stored and handed to Python: a type tag,
// optional shared Properties, a non-owning link to the Python object that represents it, and a
// random version-4 identity made the first time it is needed.
class BaseType {
  public:
    using Uuid = std::array<uint8_t, 16>;

    TypeTag type_tag;
    // The vtz stream being written that recorded this identity in the object (0: none), and
    // where it did (see core/codec/stream_identities.hpp). They travel with the identity. Kept
    // in space the fields around them leave free.
    uint32_t written_stamp = 0;
    // Named values attached to the object; null when none were ever attached.
    std::shared_ptr<Properties> properties;
    // The Python object currently representing this object; not owning, except in the holders
    // of Python values, which keep a strong reference here. Set and cleared by the binding.
    struct _object* owner = nullptr;
    // The identity bytes; meaningful only when `uuid_made` is set.
    Uuid uuid{};
    bool uuid_made = false;
    // The identity was assigned (set_uuid), not made at random: another object may share it.
    bool uuid_assigned = false;
    uint32_t written_entry = 0;

    explicit BaseType(TypeTag tag) : type_tag(tag) {}

    // Same tag, an independent copy of the Properties, no owner and no identity.
    BaseType(const BaseType& other);
    // Takes everything; the source keeps its tag and is left without properties, owner and
    // identity.
    BaseType(BaseType&& other) noexcept;

    // Copies only the Properties; tag, owner and identity stay.
    BaseType& operator=(const BaseType& other) {
        copy_assign(other);
        return *this;
    }
    // Exchanges Properties and identity; tag and owner stay with their objects.
    BaseType& operator=(BaseType&& other) noexcept {
        move_assign(other);
        return *this;
    }

    virtual ~BaseType();

    // Appends the bytes that define the object's content; false (nothing appended) when the
    // class offers no content key.
    virtual bool append_content_key(std::string& bytes, ContentKeyMemo& memo) const;
    // The key the JSON store files the object under: the 36-character identity text, made if
    // needed (not const for that reason).
    virtual std::string key();
    // repr form when `repr` is set, the short str form otherwise. The base gives the type name.
    virtual std::string to_string(bool repr) const;

    void copy_assign(const BaseType& other);
    // Exchanges Properties and identity with the other object. The type tag and the Python link
    // belong to the object itself and are never exchanged.
    void move_assign(BaseType& other) noexcept;
    // Replaces this object's Properties by an independent copy of the other's (none if it has
    // none).
    void copy_properties(const BaseType& other);

    // Makes the identity if it is not made yet; thread-safe. Throws boost::uuids::entropy_error
    // when the system random source fails.
    void ensure_uuid();
    // The identity text (8-4-4-4-12 lower-case hexadecimal digits), making the identity first.
    std::string uuid_string();
    // Assigns an identity (as the `_id` setter does).
    void set_uuid(const Uuid& bytes) {
        uuid = bytes;
        uuid_made = true;
        uuid_assigned = true;
        written_stamp = 0;
    }

    uint8_t tag_value() const { return static_cast<uint8_t>(type_tag); }
};

// The 36-character text of identity bytes.
std::string uuid_to_string(const BaseType::Uuid& bytes);

// Parses identity text: 32 hexadecimal digits of either case, without hyphens or with all four in
// their places, optionally in braces. False for malformed text ("invalid uuid string" is the
// message the binding raises).
bool uuid_from_string(const std::string& text, BaseType::Uuid& bytes);

}  // namespace ostra
