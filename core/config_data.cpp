#include "core/config_data.hpp"

namespace ostra {

constinit ConfigData config;

}  // namespace ostra
