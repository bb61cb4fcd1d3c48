#pragma once

#include <memory>
#include <string>

#include "core/codec/object_writer.hpp"

namespace ostra {

namespace detail {

// Runs `write` on a write-mode stream over memory with the given flags, closes the stream and
// returns every byte written.
std::string stream_bytes(bool with_properties, bool with_tables, ErrorHandler& error,
                         void (*write)(VtzStream& stream, const void* object, ErrorHandler& error),
                         const void* object);

}  // namespace detail

// The byte string that stands for the content of one object: a complete vtz stream over memory
// holding the object's record after the records of everything it refers to. It is never read
// back; callers compare it or build keys from it. Identities, Properties (with
// `with_properties` false, as every caller passes) and Python links play no part, so two
// objects of equal content give equal bytes, while a sub-object shared by two parents differs
// from two equal copies of it. `with_tables` appends the configuration objects and section.
// A null object gives the 26-byte header alone. Errors go into `error`; the bytes are then
// incomplete and must not be used.
template <class T>
std::string to_bytes(const std::shared_ptr<T>& object, bool with_properties, bool with_tables,
                     ErrorHandler& error) {
    auto write = [](VtzStream& stream, const void* pointer, ErrorHandler& e) {
        write_object<T>(stream, *static_cast<const std::shared_ptr<T>*>(pointer), false, e);
    };
    return detail::stream_bytes(with_properties, with_tables, error, write, &object);
}

}  // namespace ostra
