#include "core/base_type.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/properties.hpp"

namespace ostra {

namespace {

std::mutex& identity_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Bumped in a forked child, whose inherited random bytes its parent may hand out too.
std::atomic<unsigned> fork_generation{0};

void after_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Fills `bytes` from the system's random source; false when it cannot.
bool system_random_bytes(uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t count = getrandom(bytes, size, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

// 16 random bytes for a new identity. They are taken from the system's random source 4 KiB at a
// time per thread instead of one identity at a time (a system call each).
void random_identity_bytes(BaseType::Uuid& uuid) {
    static const bool registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
    struct Pool {
        std::array<uint8_t, 4096> bytes{};
        size_t used = 4096;
        unsigned generation = 0;
    };
    thread_local Pool pool;
    const unsigned generation = fork_generation.load(std::memory_order_relaxed);
    if (pool.used == pool.bytes.size() || pool.generation != generation || !registered) {
        if (!registered || !system_random_bytes(pool.bytes.data(), pool.bytes.size())) {
            // Without the system call (or without word of forks): one identity from the
            // generator at a time.
            thread_local boost::uuids::random_generator generator;
            const boost::uuids::uuid random = generator();
            std::memcpy(uuid.data(), random.data, uuid.size());
            return;
        }
        pool.used = 0;
        pool.generation = generation;
    }
    std::memcpy(uuid.data(), pool.bytes.data() + pool.used, uuid.size());
    pool.used += uuid.size();
}

}  // namespace

BaseType::BaseType(const BaseType& other) : type_tag(other.type_tag) {
    if (other.properties) properties = make_properties_copy(*other.properties);
}

BaseType::BaseType(BaseType&& other) noexcept
    : type_tag(other.type_tag),
      written_stamp(other.written_stamp),
      properties(std::move(other.properties)),
      owner(other.owner),
      uuid(other.uuid),
      uuid_made(other.uuid_made),
      uuid_assigned(other.uuid_assigned),
      written_entry(other.written_entry) {
    other.properties.reset();
    other.owner = nullptr;
    other.uuid = Uuid{};
    other.uuid_made = false;
    other.uuid_assigned = false;
    other.written_stamp = 0;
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
    std::swap(uuid_assigned, other.uuid_assigned);
    std::swap(written_stamp, other.written_stamp);
    std::swap(written_entry, other.written_entry);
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
    random_identity_bytes(uuid);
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
