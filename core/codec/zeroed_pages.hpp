#pragma once

#include <cstddef>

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

}  // namespace ostra
