#include "core/interrupt.hpp"

namespace ostra {

static_assert(std::atomic<bool>::is_always_lock_free);

constinit std::atomic<bool> interrupt_requested{false};

}  // namespace ostra
