#pragma once

#include <iosfwd>
#include <memory>

namespace ostra {

struct ErrorHandler;
class VtzStream;

// How the object writer and reader reach the record functions of a class T. By default they are
// the static members
//
//     static void T::write_record(VtzStream& stream, std::ostream& out,
//                                 const std::shared_ptr<T>& object, ErrorHandler& error);
//     static std::shared_ptr<T> T::read_record(VtzStream& stream, ErrorHandler& error);
//
// A writer may return bool: false (like an empty record) marks the stream as failed, so that it is
// never completed. A class whose record functions have other
// names specialises RecordCodec<T> next to its declaration, in the header that declares them:
//
//     template <> struct RecordCodec<Reference> {
//         static void write(VtzStream& s, std::ostream& out, const std::shared_ptr<Reference>& r,
//                           ErrorHandler& e) { Reference::write_vtz_record(s, out, r, e); }
//         static std::shared_ptr<Reference> read(VtzStream& s, ErrorHandler& e) {
//             return Reference::read_vtz_record(s, e); }
//     };
//
// A record writer writes its header first (write_record_header), then its body into `out`, gets
// the location of every object it refers to from write_object (never writing to the stream
// itself) and reports its failures into the handler. A record reader checks its header
// (read_record_header), reads its body from stream.io and resolves every stored location with
// read_object; it returns the new object or null after recording an error.
template <class T>
struct RecordCodec {
    static decltype(auto) write(VtzStream& stream, std::ostream& out,
                                const std::shared_ptr<T>& object, ErrorHandler& error) {
        return T::write_record(stream, out, object, error);
    }
    static std::shared_ptr<T> read(VtzStream& stream, ErrorHandler& error) {
        return T::read_record(stream, error);
    }
};

}  // namespace ostra
