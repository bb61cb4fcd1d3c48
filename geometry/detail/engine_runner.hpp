#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/interrupt.hpp"
#include "geometry/polygon.hpp"

// How boolean, offset and heal work answers Ctrl-C. Its size is the vertex_count of its input.
// The geometry engines (Boost.Polygon, Clipper2) cannot be asked to stop: a large engine run on
// the interrupt's target thread, inside an InterruptibleScope, goes to a thread of its own, and
// the caller waits for it while it watches for an interrupt. On one the caller throws Interrupted
// at once and leaves the run behind, abandoned; the run ends at its next stage boundary. At most
// one abandoned run is left in the process: a large run waits for the one before it to end.

namespace ostra::detail {

// Work on fewer vertices than this ends within moments: its callers need not watch for Ctrl-C.
inline constexpr size_t kWatchedEngineWork = 10000;

// Work of this many vertices or more runs long enough (tens of milliseconds) that a thread of its
// own costs nothing noticeable.
inline constexpr size_t kLargeEngineWork = 100000;

// Vertices of the polygons (held by value, pointer or shared pointer), holes included.
template <class Polygons>
size_t vertex_count(const Polygons& polygons) {
    size_t vertices = 0;
    for (const auto& polygon : polygons) {
        if constexpr (std::is_same_v<std::decay_t<decltype(polygon)>, Polygon>)
            vertices += polygon.vertex_count();
        else
            vertices += polygon->vertex_count();
    }
    return vertices;
}

// Abandoned runs still working, process-wide (0 or 1).
size_t abandoned_engine_runs();

// Waits until no abandoned run is left; throws Interrupted when an interrupt comes meanwhile.
void wait_for_abandoned_engine_run();

// Counts an abandoned run in, and out when it ends.
void begin_abandoned_engine_run();
void end_abandoned_engine_run();

// Returns work(abandoned) for work on `vertices` input vertices. Large work on the interrupt's
// target thread inside an InterruptibleScope runs on a thread of its own (after the abandoned run
// before it has ended) while this thread polls for an interrupt; on one it throws Interrupted at
// once and leaves the work behind: `abandoned` is then set, and the work should check it between
// its stages and return early. Until it does, it keeps its memory and a processor. So the work
// must own everything it touches (capture by value) and must not read the configuration, which
// is per calling thread. Exceptions of the work reach the caller. Other work runs in place, with
// `abandoned` never set.
template <class Work>
auto run_engine_work(size_t vertices, Work work) {
    using Result = std::invoke_result_t<Work&, const std::atomic<bool>&>;
    if (vertices < kLargeEngineWork || !interruptible() || !interrupt_targets_this_thread()) {
        const std::atomic<bool> kept{false};
        return work(kept);
    }
    throw_if_interrupted();
    wait_for_abandoned_engine_run();
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr thrown;
        std::atomic<bool> abandoned{false};
    };
    auto state = std::make_shared<State>();
    std::thread worker([state, work = std::move(work)]() mutable {
        const InterruptTarget target;  // the work is the caller's: its interrupts are the work's
        std::optional<Result> result;
        std::exception_ptr thrown;
        {
            Work owned = std::move(work);  // the work's memory goes before the run counts out
            try {
                result.emplace(owned(state->abandoned));
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        std::unique_lock lock(state->mutex);
        if (state->abandoned) {
            lock.unlock();
            result.reset();
            thrown = nullptr;
            end_abandoned_engine_run();
            return;
        }
        state->result = std::move(result);
        state->thrown = thrown;
        state->done = true;
        state->finished.notify_one();
    });
    {
        std::unique_lock lock(state->mutex);
        while (!state->finished.wait_for(lock, std::chrono::milliseconds(20),
                                         [&] { return state->done; })) {
            if (interrupt_pending()) {
                state->abandoned = true;
                begin_abandoned_engine_run();
                lock.unlock();
                worker.detach();
                throw Interrupted();
            }
        }
    }
    worker.join();
    if (state->thrown) std::rethrow_exception(state->thrown);
    return std::move(*state->result);
}

}  // namespace ostra::detail
