#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace ostra {

// Growing in-memory storage of the record being produced. It is reused record after record:
// restarting keeps the storage.
class RecordBuffer final : public std::streambuf {
  public:
    RecordBuffer();

    const char* data() const { return pbase(); }
    size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
    void restart() { setp(storage_.data(), storage_.data() + storage_.size()); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    // Only tells the position (the record's size so far).
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;

  private:
    // Room for `more` bytes after the content.
    void reserve(size_t more);
    void advance(size_t count);

    std::vector<char> storage_;
};

namespace detail {
// Holds the buffer in a base that is built before the stream is given it.
struct RecordBufferHolder {
    RecordBuffer buffer;
};
}  // namespace detail

// The output stream a record writer writes its record into (see core/codec/object_writer.hpp).
class RecordOutput final : private detail::RecordBufferHolder, public std::ostream {
  public:
    RecordOutput() : std::ostream(&buffer) {}

    const char* data() const { return buffer.data(); }
    size_t size() const { return buffer.size(); }
    // Empties the record and clears the stream's state.
    void restart() {
        buffer.restart();
        clear();
    }
};

}  // namespace ostra
