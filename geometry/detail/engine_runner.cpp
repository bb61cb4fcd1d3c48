/*
 * Keeps the process-wide count of abandoned engine runs under one mutex. A condition variable,
 * signalled by end_abandoned_engine_run, wakes waiting callers as soon as the count returns to
 * zero.
 */
#include "geometry/detail/engine_runner.hpp"

namespace ostra::detail {

namespace {

struct AbandonedRuns {
    std::mutex mutex;
    std::condition_variable ended;
    size_t count = 0;
};

// Never destroyed: abandoned runs may still end while the process exits.
AbandonedRuns& abandoned_runs() {
    // Allocated on the heap and never deleted, so no static destructor runs while a detached
    // worker may still lock it.
    static AbandonedRuns* runs = new AbandonedRuns;
    return *runs;
}

}  // namespace

size_t abandoned_engine_runs() {
    AbandonedRuns& runs = abandoned_runs();
    const std::lock_guard lock(runs.mutex);
    return runs.count;
}

void wait_for_abandoned_engine_run() {
    AbandonedRuns& runs = abandoned_runs();
    std::unique_lock lock(runs.mutex);
    // Wakes at least every 20 ms to poll for an interrupt, and at once when the count reaches
    // zero.
    while (!runs.ended.wait_for(lock, std::chrono::milliseconds(20),
                                [&] { return runs.count == 0; })) {
        if (interrupt_pending()) throw Interrupted();
    }
}

void begin_abandoned_engine_run() {
    AbandonedRuns& runs = abandoned_runs();
    const std::lock_guard lock(runs.mutex);
    ++runs.count;
}

void end_abandoned_engine_run() {
    AbandonedRuns& runs = abandoned_runs();
    const std::lock_guard lock(runs.mutex);
    --runs.count;
    runs.ended.notify_all();
}

}  // namespace ostra::detail
