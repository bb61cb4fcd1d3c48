#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace ostra {

// Zero-filled storage for a large table visited at random places. Large sizes are mapped
// straight from the system, aligned to its large pages (used where the system backs all
// anonymous memory with them, so that random visits miss the processor's address cache less
// often); small ones come from the heap.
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

// Heap storage for large buffers filled right after they grow (a file read at once, tables of a
// million entries): elements made without arguments are left uninitialised instead of cleared.
template <class T>
class FillAllocator {
  public:
    using value_type = T;

    FillAllocator() = default;
    template <class U>
    FillAllocator(const FillAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const FillAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace ostra
