#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

class Component;
class PortSpec;
class Reference;
class Structure;

// The port specification of a route component: that of its first port when it has exactly two
// optical ports, else of its first electrical port when it has exactly two of those; else null.
std::shared_ptr<PortSpec> route_port_spec(const Component& component);
// The layer of the path profile nearest the centre line (smallest |offset|, then width, layer,
// datatype); none without a port specification or profiles.
std::optional<Layer> route_length_layer(const std::shared_ptr<PortSpec>& spec);
// Length in micrometres of the component's paths on the layer (with `has_layer`), else the
// largest over all layers; paths of one layer sharing both snapped ends count once, as their
// mean. 0 after an error.
double route_length_by_layer(const Component& component, bool has_layer, const Layer& layer,
                             ErrorHandler& error);
double route_structures_length(const std::vector<std::shared_ptr<Structure>>& structures,
                               ErrorHandler& error);
// Polygons on the layers in the given order (empty list: every layer), all depths; empty after
// an error.
std::vector<Polygon> component_polygons_on_layers(const Component& component,
                                                  const std::vector<Layer>& layers,
                                                  ErrorHandler& error);
std::vector<Polygon> reference_polygons_on_layers(const Reference& reference,
                                                  const std::vector<Layer>& layers,
                                                  ErrorHandler& error);

struct RouteCollisions {
    std::vector<Polygon> obstacle_overlaps;
    std::vector<Polygon> route_overlaps;
};

// Each route grown by `offset` (mitred joins) intersected with the obstacles, and with every
// earlier route's own polygons.
RouteCollisions find_route_collisions(const std::vector<std::vector<Polygon>>& routes,
                                      const std::vector<Polygon>& obstacles, int64_t offset);

}  // namespace ostra
