#pragma once

// Stand-in for the parametric-data interface until the object model provides it: the abstract
// rebuild data of a parametric object (function name, keyword arguments, random variables),
// implemented by the Python binding.

#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ostra {

struct DeepCopyMemo;
struct ErrorHandler;
class Store;
class VtzStream;

class ParametricData {
  public:
    virtual ~ParametricData() = default;
    virtual std::string function_name() const = 0;
    // A new shared copy (deep copies of the held values with `deep`); null on failure.
    virtual std::shared_ptr<ParametricData> copy(bool deep, DeepCopyMemo& memo) = 0;
    // False when the other is null or of another implementation; may report into `error`.
    virtual bool equals(const std::shared_ptr<ParametricData>& other, ErrorHandler& error) = 0;
    // Appends the data's own bytes to an owner's record.
    virtual bool write(std::ostream& out, VtzStream& stream, ErrorHandler& error) = 0;
    // Called on the prototype: new data read from the stream, null on failure.
    virtual std::shared_ptr<ParametricData> read(VtzStream& stream, ErrorHandler& error) = 0;
    virtual bool to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // Called on the prototype: new data from JSON, null on failure.
    virtual std::shared_ptr<ParametricData> from_json(const nlohmann::json& value, Store& store,
                                                      ErrorHandler& error) = 0;
};

}  // namespace ostra
