#include "core/codec/zeroed_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace ostra {

namespace {

constexpr size_t large_page = size_t{1} << 21;

}  // namespace

void* map_large_pages(size_t bytes) {
    const size_t size = (bytes + large_page - 1) / large_page * large_page;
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

void unmap_large_pages(void* start, size_t bytes) {
    munmap(start, (bytes + large_page - 1) / large_page * large_page);
}

ZeroedPages::ZeroedPages(size_t bytes) {
    if (bytes < large_page) {
        data_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (!data_) throw std::bad_alloc();
        return;
    }
    data_ = map_large_pages(bytes);
    mapped_ = (bytes + large_page - 1) / large_page * large_page;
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
        unmap_large_pages(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    mapped_ = 0;
}

}  // namespace ostra
