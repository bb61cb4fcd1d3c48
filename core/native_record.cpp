// Object-store records of Native and RandomVariable (version 0): the header, then the payload
// that the implementation writes.

#include <istream>
#include <ostream>
#include <sstream>

#include "core/codec/record_header.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "core/properties.hpp"
#include "core/random_variable.hpp"

namespace ostra {

namespace {

// The header and payload are assembled apart and appended only when the payload succeeded, so a
// failed payload never leaves a bare header in the record.
template <class T>
bool write_with_payload(VtzStream& stream, std::ostream& out, const std::shared_ptr<T>& object,
                        ErrorHandler& error) {
    std::ostringstream record;
    write_record_header(stream, record, object, 0, error);
    if (!object->write_payload(record, stream, error)) return false;
    const std::string bytes = record.str();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

}  // namespace

bool Native::write_record(VtzStream& stream, std::ostream& out,
                          const std::shared_ptr<Native>& native, ErrorHandler& error) {
    return write_with_payload(stream, out, native, error);
}

std::shared_ptr<Native> Native::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> ignored;
    if (!read_record_header(stream, TypeTag::Native, 0, ignored, error)) return nullptr;
    if (!config.native_prototype) return nullptr;
    return config.native_prototype->read_payload(stream, error);
}

bool RandomVariable::write_record(VtzStream& stream, std::ostream& out,
                                  const std::shared_ptr<RandomVariable>& variable,
                                  ErrorHandler& error) {
    return write_with_payload(stream, out, variable, error);
}

std::shared_ptr<RandomVariable> RandomVariable::read_record(VtzStream& stream,
                                                            ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::RandomVariable, 0, properties, error)) return nullptr;
    if (!config.random_variable_prototype) return nullptr;
    std::shared_ptr<RandomVariable> variable =
        config.random_variable_prototype->read_payload(stream, error);
    if (variable) variable->properties = std::move(properties);
    return variable;
}

}  // namespace ostra
