#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace ostra {

// Zero-filled storage for a large table visited at random places. Large sizes are mapped
// straight from the system, aligned to and marked for its large pages where it has them, so that
// random visits miss the processor's address cache less often; small ones come from the heap.
class ZeroedPages {
  public:
    ZeroedPages() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit ZeroedPages(size_t bytes);
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    ~ZeroedPages();

    void* data() const { return data_; }

  private:
    void release();

    void* data_ = nullptr;
    // Bytes mapped; 0 for heap storage.
    size_t mapped_ = 0;
};

// Maps `bytes` (at least the large page size) as ZeroedPages does and returns the start; gives it
// back with the same size. Throws std::bad_alloc.
void* map_large_pages(size_t bytes);
void unmap_large_pages(void* start, size_t bytes);

// Storage of large one-off buffers (a file read at once, tables of a million entries): blocks of
// a large page and more are mapped as ZeroedPages does, so that filling them faults a few large
// pages rather than many small ones; smaller blocks come from the heap. Elements made without
// arguments are left uninitialised (the buffers are filled right after they grow).
template <class T>
class LargePageAllocator {
  public:
    using value_type = T;
    static constexpr size_t large_block = size_t{1} << 21;

    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes >= large_block) return static_cast<T*>(map_large_pages(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes >= large_block)
            unmap_large_pages(p, bytes);
        else
            ::operator delete(p);
    }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace ostra
