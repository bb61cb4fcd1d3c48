/*
 * Keeps the process-wide interrupt flag and two per-thread nesting counters; each InterruptTarget
 * or InterruptibleScope raises its own thread's counter while it lives, and the queries test for a
 * positive count.
 */
#include "core/interrupt.hpp"

namespace ostra {

static_assert(std::atomic<bool>::is_always_lock_free);

constinit std::atomic<bool> interrupt_requested{false};

namespace {

constinit thread_local int target_depth = 0;
constinit thread_local int interruptible_depth = 0;

}  // namespace

InterruptTarget::InterruptTarget() { ++target_depth; }

InterruptTarget::~InterruptTarget() { --target_depth; }

bool interrupt_targets_this_thread() { return target_depth > 0; }

InterruptibleScope::InterruptibleScope() { ++interruptible_depth; }

InterruptibleScope::~InterruptibleScope() { --interruptible_depth; }

bool interruptible() { return interruptible_depth > 0; }

}  // namespace ostra
