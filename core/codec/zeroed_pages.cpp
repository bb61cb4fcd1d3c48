#include "core/codec/zeroed_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace ostra {

namespace {

constexpr size_t large_page = size_t{1} << 21;

// Maps `size` bytes (a multiple of the large page size) aligned to a large page and returns the
// start. Throws std::bad_alloc.
void* map_large_pages(size_t size) {
    // One large page more than needed, so that an aligned run of `size` bytes lies inside; the
    // rest is given back.
    void* mapped = mmap(nullptr, size + large_page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + large_page - 1) / large_page * large_page;
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = start + size + large_page;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    // Not marked with MADV_HUGEPAGE: where the system compacts memory for marked regions when they
    // are first touched (its common setting), a single write stalls for longer than later visits
    // save. Systems that give large pages to all anonymous memory still use them, as the run is
    // aligned.
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

ZeroedPages::ZeroedPages(size_t bytes) {
    if (bytes < large_page) {
        data_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (!data_) throw std::bad_alloc();
        return;
    }
    mapped_ = (bytes + large_page - 1) / large_page * large_page;
    data_ = map_large_pages(mapped_);
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

ZeroedPages::~ZeroedPages() { release(); }

void ZeroedPages::release() {
    if (mapped_ != 0)
        munmap(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    mapped_ = 0;
}

}  // namespace ostra
