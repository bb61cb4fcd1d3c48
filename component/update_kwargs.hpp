#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace ostra {

struct DeepCopyMemo;
struct ErrorHandler;
class Store;
class Vtz6Stream;
class VtzStream;

// Per-reference update and keyword arguments of the host layer (technology, component and model
// updates, scattering-matrix and time-stepper keyword arguments). Implemented by the Python
// binding; the core only copies, compares, splits per instance and stores them.
class UpdateKwargs {
  public:
    virtual ~UpdateKwargs() = default;
    // A new holder of copies (deep copies with `deep`) of the held values; null on failure.
    virtual std::shared_ptr<UpdateKwargs> copy(bool deep, DeepCopyMemo& memo) = 0;
    // False when the other is null; otherwise compares the held values.
    virtual bool equals(const std::shared_ptr<UpdateKwargs>& other) = 0;
    // The holder for one repetition instance (entries keyed by that instance's index).
    virtual std::shared_ptr<UpdateKwargs> for_instance(uint64_t index) = 0;
    // Appends the holder's own bytes to a reference record.
    virtual bool write(std::ostream& out, VtzStream& stream, ErrorHandler& error) = 0;
    // Called on the prototype: a new holder read from the stream, null on failure.
    virtual std::shared_ptr<UpdateKwargs> read(VtzStream& stream, ErrorHandler& error) = 0;
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // Called on the prototype: a new holder from JSON, null on failure.
    virtual std::shared_ptr<UpdateKwargs> from_json(const nlohmann::json& value, Store& store,
                                                    ErrorHandler& error) = 0;
    // Called on the prototype: a new holder from a reference record of the legacy formats
    // (versions 1 to 6). Null on failure; holders that cannot read that form keep this default.
    virtual std::shared_ptr<UpdateKwargs> read_legacy(Vtz6Stream&, ErrorHandler&) { return nullptr; }
};

}  // namespace ostra
