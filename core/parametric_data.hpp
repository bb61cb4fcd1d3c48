#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ostra {

struct DeepCopyMemo;
struct ErrorHandler;
class Store;
class Vtz6Stream;
class VtzStream;

// Rebuild data of a parametric component or technology (the function name, its keyword arguments
// and random variables), implemented by the Python binding. Not a core object of its own: its
// owner stores it inside its record and JSON form. The reading operations are called on the
// prototype registered in `config` and return new data.
class ParametricData {
  public:
    virtual ~ParametricData() = default;
    // Name of the function that made the owner.
    virtual std::string function_name() const = 0;
    // A new shared copy (deep copies of the held values with `deep`); null on failure.
    virtual std::shared_ptr<ParametricData> copy(bool deep, DeepCopyMemo& memo) = 0;
    // False when the other is null or of another implementation; may report into `error`.
    virtual bool equals(const std::shared_ptr<ParametricData>& other, ErrorHandler& error) = 0;
    // Appends the data's own bytes to its owner's record.
    virtual bool write(std::ostream& out, VtzStream& stream, ErrorHandler& error) = 0;
    // New data read from the owner's record; null on failure.
    virtual std::shared_ptr<ParametricData> read(VtzStream& stream, ErrorHandler& error) = 0;
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // New data from its JSON value; null on failure.
    virtual std::shared_ptr<ParametricData> from_json(const nlohmann::json& value, Store& store,
                                                      ErrorHandler& error) = 0;
    // New data from a record of the legacy stream formats (versions 1 to 6); null on failure.
    virtual std::shared_ptr<ParametricData> read_legacy(Vtz6Stream& stream,
                                                        ErrorHandler& error) = 0;
};

}  // namespace ostra
