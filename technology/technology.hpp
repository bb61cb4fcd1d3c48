#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/layer.hpp"
#include "core/medium.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class ExtrusionSpec;
class LayerSpec;
class ParametricData;
class PortSpec;
class Store;
class VtzStream;

// Pair of layers whose geometry connects electrically, smaller layer first.
using LayerPair = std::pair<Layer, Layer>;

// One fabrication process: named layers, ordered extrusion recipes, named port
// cross-sections, electrically connected layer pairs, the surrounding media and, for a
// technology made by a parametric function, the data that rebuilds it. Specifications are
// shared objects: one may sit under two names or in several technologies.
class Technology : public BaseType {
  public:
    // PDA identifier; when not empty it is the object's store key instead of the identity.
    std::string pda_id;
    std::string name;
    std::string version;
    std::map<std::string, std::shared_ptr<LayerSpec>> layers;
    std::vector<std::shared_ptr<ExtrusionSpec>> extrusion_specs;
    std::map<std::string, std::shared_ptr<PortSpec>> ports;
    std::set<LayerPair> connected_layers;
    Media background_media;
    std::shared_ptr<ParametricData> parametric_data;

    Technology();
    ~Technology() override;

    // The PDA identifier when set, else the identity text.
    std::string key() override;

    // The memo's copy, or a new copy sharing what the source shares; null when the parametric
    // data cannot be copied (the memo then keeps no entry for this technology).
    static std::shared_ptr<Technology> deep_copy(const std::shared_ptr<Technology>& source,
                                                 DeepCopyMemo& memo);
    // The work of `deep_copy` after the copy is made and recorded in the memo: fills `copy`, a
    // new empty technology, from `source`. False when the parametric data cannot be copied; the
    // caller then drops the copy and its memo entry. Lets a caller publish the copy (to a host
    // memo) before contents that may lead back to the source are copied.
    static bool fill_deep_copy(const Technology& source, Technology& copy, DeepCopyMemo& memo);

    // This technology takes over the other's contents in place: specifications found under the
    // same name (or position) exchange their fields, so objects already handed out keep their
    // identity and show the new values. The other is left with the old contents.
    void replace_contents(Technology& other);

    std::string to_string(bool repr) const override;

    // PDA identifier, identity and Properties take no part.
    bool operator==(const Technology& other) const;

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Technology>& technology, ErrorHandler& error);
    static std::shared_ptr<Technology> read_record(VtzStream& stream, ErrorHandler& error);

    // JSON null with the error recorded when the parametric data cannot be written.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Technology>& technology,
                        ErrorHandler& error);
    static std::shared_ptr<Technology> from_json(Store& store, const nlohmann::json& value,
                                                 ErrorHandler& error);
};

// The pair in stored order (smaller layer first).
LayerPair ordered_layer_pair(Layer a, Layer b);

}  // namespace ostra
