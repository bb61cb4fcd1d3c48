#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"

namespace ostra {

struct ErrorHandler;
class Store;
class VtzStream;

// A random variable of the Monte Carlo sweeps (type tag 3), implemented by the binding. The
// reading operations are called on the prototype registered in `config`.
class RandomVariable : public BaseType {
  public:
    RandomVariable() : BaseType(TypeTag::RandomVariable) {}
    RandomVariable(const RandomVariable&) = default;
    ~RandomVariable() override = default;

    virtual bool write_payload(std::ostream& out, VtzStream& stream, ErrorHandler& error) = 0;
    virtual std::shared_ptr<RandomVariable> read_payload(VtzStream& stream,
                                                         ErrorHandler& error) = 0;
    // Writes a JSON object holding the variable's own members.
    virtual bool value_to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // A new variable from the whole JSON object of the variable.
    virtual std::shared_ptr<RandomVariable> value_from_json(const nlohmann::json& value,
                                                            Store& store, ErrorHandler& error) = 0;

    static bool write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<RandomVariable>& variable, ErrorHandler& error);
    static std::shared_ptr<RandomVariable> read_record(VtzStream& stream, ErrorHandler& error);
    // The variable's own object with "type" 3, "type_version" and "properties" added.
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<RandomVariable>& variable, ErrorHandler& error);
    static std::shared_ptr<RandomVariable> from_json(Store& store, const nlohmann::json& value,
                                                     ErrorHandler& error);
};

}  // namespace ostra
