#include "core/base_type.hpp"

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <mutex>
#include <utility>

#include "core/properties.hpp"

namespace ostra {

namespace {

std::mutex& identity_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

BaseType::BaseType(const BaseType& other) : type_tag(other.type_tag) {
    if (other.properties) properties = make_properties_copy(*other.properties);
}

BaseType::BaseType(BaseType&& other) noexcept
    : type_tag(other.type_tag),
      properties(std::move(other.properties)),
      owner(other.owner),
      uuid(other.uuid),
      uuid_made(other.uuid_made) {
    other.properties.reset();
    other.owner = nullptr;
    other.uuid = Uuid{};
    other.uuid_made = false;
}

BaseType::~BaseType() = default;

bool BaseType::append_content_key(std::string&, ContentKeyMemo&) const { return false; }

std::string BaseType::key() { return uuid_string(); }

std::string BaseType::to_string(bool) const { return std::string(type_name(type_tag)); }

void BaseType::copy_assign(const BaseType& other) {
    if (this == &other) return;
    copy_properties(other);
}

void BaseType::move_assign(BaseType& other) noexcept {
    if (this == &other) return;
    std::swap(properties, other.properties);
    std::swap(uuid, other.uuid);
    std::swap(uuid_made, other.uuid_made);
}

void BaseType::copy_properties(const BaseType& other) {
    if (other.properties)
        properties = make_properties_copy(*other.properties);
    else
        properties.reset();
}

void BaseType::ensure_uuid() {
    // The flag is read without the lock by racing callers; the identity bytes are published by
    // the release store below.
    std::atomic_ref<bool> made(uuid_made);
    if (made.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(identity_mutex());
    if (made.load(std::memory_order_relaxed)) return;
    // One random source per thread, opened on its first identity.
    thread_local boost::uuids::random_generator generator;
    const boost::uuids::uuid random = generator();
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = random.data[i];
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
    made.store(true, std::memory_order_release);
}

std::string BaseType::uuid_string() {
    ensure_uuid();
    return uuid_to_string(uuid);
}

std::string uuid_to_string(const BaseType::Uuid& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

bool uuid_from_string(const std::string& text, BaseType::Uuid& bytes) {
    try {
        boost::uuids::uuid parsed = boost::uuids::string_generator()(text);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = parsed.data[i];
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ostra
