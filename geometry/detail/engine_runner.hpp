#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/interrupt.hpp"

// The geometry engines (Boost.Polygon, Clipper2) cannot be asked to stop: a large engine run
// inside an InterruptibleScope goes to a thread of its own, and the caller waits for it while it
// watches for an interrupt.

namespace ostra::detail {

// Engine work of this many input vertices or more runs long enough (tens of milliseconds) that a
// thread of its own costs nothing noticeable.
inline constexpr size_t kLargeEngineWork = 100000;

// Returns work(abandoned). Inside an InterruptibleScope, when `large`, the work runs on a thread
// of its own while this thread polls for an interrupt; on one it throws Interrupted at once and
// leaves the work behind: `abandoned` is then set, and the work should check it between its
// stages and return early. Until it does, it keeps its memory and a processor. So the work must
// own everything it touches (capture by value) and must not read the configuration, which is
// per calling thread. Exceptions of the work reach the caller.
template <class Work>
auto run_engine(bool large, Work work) {
    using Result = std::invoke_result_t<Work&, const std::atomic<bool>&>;
    if (!large || !interruptible()) {
        const std::atomic<bool> kept{false};
        return work(kept);
    }
    throw_if_interrupted();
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
        std::optional<Result> result;
        std::exception_ptr thrown;
        try {
            result.emplace(work(state->abandoned));
        } catch (...) {
            thrown = std::current_exception();
        }
        if (state->abandoned) return;  // the result goes with this thread
        const std::lock_guard lock(state->mutex);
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
