// Large engine work runs beside the caller inside an InterruptibleScope on the interrupt's target
// thread, so that an interrupt stops the call at once; elsewhere, and for small work, it runs in
// place to its end. At most one abandoned run is left: the next large run waits for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/interrupt.hpp"
#include "geometry/boolean.hpp"
#include "geometry/detail/engine_runner.hpp"

namespace ostra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLarge = detail::kLargeEngineWork;

// Puts the interrupt flag back whatever the test does.
struct InterruptFlag {
    ~InterruptFlag() { interrupt_requested = false; }
};

// Spins until `flag` is set (at most a minute), saying whether it was.
bool wait_for(const std::atomic<bool>& flag) {
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (!flag && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

// Sets the interrupt flag after `delay` on a thread of its own.
std::thread interrupt_after(std::chrono::milliseconds delay) {
    return std::thread([delay] {
        std::this_thread::sleep_for(delay);
        interrupt_requested = true;
    });
}

// Waits (at most a minute) until no abandoned run is left.
bool abandoned_runs_end() {
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (detail::abandoned_engine_runs() > 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return detail::abandoned_engine_runs() == 0;
}

TEST(EngineRunner, InterruptOnItsTargetAbandonsLargeWork) {
    InterruptFlag flag;
    auto seen = std::make_shared<std::atomic<bool>>(false);
    std::thread interrupter = interrupt_after(std::chrono::milliseconds(50));
    const InterruptTarget target;
    const InterruptibleScope scope;
    EXPECT_THROW(detail::run_engine_work(kLarge,
                                         [seen](const std::atomic<bool>& abandoned) {
                                             // The run works for the interrupted call.
                                             *seen = wait_for(abandoned) && interrupt_pending();
                                             return 1;
                                         }),
                 Interrupted);
    interrupter.join();
    // The abandoned work learns of it and ends on its own.
    EXPECT_TRUE(wait_for(*seen));
    EXPECT_TRUE(abandoned_runs_end());
}

TEST(EngineRunner, WorkRunsToItsEndOutsideAScopeWhenSmallOrOffTheTarget) {
    InterruptFlag flag;
    interrupt_requested = true;
    auto work = [](const std::atomic<bool>& abandoned) { return abandoned ? 0 : 7; };
    {
        const InterruptTarget target;
        EXPECT_EQ(detail::run_engine_work(kLarge, work), 7);
        const InterruptibleScope scope;
        EXPECT_EQ(detail::run_engine_work(kLarge - 1, work), 7);
    }
    // Another thread's call: the interrupt is not meant for it.
    const InterruptibleScope scope;
    EXPECT_FALSE(interrupt_pending());
    EXPECT_NO_THROW(throw_if_interrupted());
    ErrorHandler error;
    EXPECT_FALSE(stop_for_interrupt(error));
    EXPECT_EQ(detail::run_engine_work(kLarge, work), 7);
}

TEST(EngineRunner, ResultsAndExceptionsOfWorkBesideTheCallerReachIt) {
    const InterruptTarget target;
    const InterruptibleScope scope;
    EXPECT_EQ(detail::run_engine_work(kLarge, [](const std::atomic<bool>&) { return 7; }), 7);
    EXPECT_THROW(detail::run_engine_work(kLarge,
                                         [](const std::atomic<bool>&) -> int {
                                             throw std::length_error("too long");
                                         }),
                 std::length_error);
}

TEST(EngineRunner, LargeWorkWaitsForTheAbandonedRunAndTheWaitAnswersAnInterrupt) {
    InterruptFlag flag;
    const InterruptTarget target;
    const InterruptibleScope scope;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<Clock::rep>>(0);
    std::thread interrupter = interrupt_after(std::chrono::milliseconds(50));
    EXPECT_THROW(detail::run_engine_work(kLarge,
                                         [release, ended](const std::atomic<bool>& abandoned) {
                                             wait_for(abandoned);
                                             wait_for(*release);  // a long stage
                                             *ended = Clock::now().time_since_epoch().count();
                                             return 1;
                                         }),
                 Interrupted);
    interrupter.join();
    interrupt_requested = false;
    EXPECT_EQ(detail::abandoned_engine_runs(), 1u);

    // An interrupt while the next run waits stops the wait; its work never starts.
    bool started = false;
    interrupter = interrupt_after(std::chrono::milliseconds(100));
    const auto waiting = Clock::now();
    EXPECT_THROW(detail::run_engine_work(kLarge,
                                         [&started](const std::atomic<bool>&) {
                                             started = true;
                                             return 2;
                                         }),
                 Interrupted);
    EXPECT_LT(Clock::now() - waiting, std::chrono::seconds(30));
    interrupter.join();
    interrupt_requested = false;
    EXPECT_FALSE(started);
    EXPECT_EQ(detail::abandoned_engine_runs(), 1u);

    // Without one, it starts once the abandoned run has ended.
    std::thread releaser([release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        *release = true;
    });
    Clock::rep began = 0;
    EXPECT_EQ(detail::run_engine_work(kLarge,
                                      [&began](const std::atomic<bool>&) {
                                          began = Clock::now().time_since_epoch().count();
                                          return 3;
                                      }),
              3);
    releaser.join();
    EXPECT_NE(*ended, 0);
    EXPECT_GE(began, *ended);
    EXPECT_EQ(detail::abandoned_engine_runs(), 0u);
}

TEST(EngineRunner, BooleansStopOnAnInterruptOnlyInsideAScopeOnItsTarget) {
    InterruptFlag flag;
    std::vector<Polygon> squares;
    for (int64_t i = 0; i < 10; ++i)
        squares.emplace_back(Ring{{i * 1000, 0}, {i * 1000 + 500, 0}, {i * 1000 + 500, 500},
                                  {i * 1000, 500}});
    interrupt_requested = true;
    const InterruptTarget target;
    EXPECT_EQ(boolean_sets(squares, {}, BooleanOperation::Union).size(), squares.size());
    {
        const InterruptibleScope scope;
        EXPECT_THROW(boolean_sets(squares, {}, BooleanOperation::Union), Interrupted);
    }
    size_t elsewhere = 0;
    std::thread other([&] {
        const InterruptibleScope scope;
        elsewhere = boolean_sets(squares, {}, BooleanOperation::Union).size();
    });
    other.join();
    EXPECT_EQ(elsewhere, squares.size());
}

}  // namespace
}  // namespace ostra
