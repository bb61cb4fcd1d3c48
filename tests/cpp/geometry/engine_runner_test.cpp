// Large engine work runs beside the caller inside an InterruptibleScope, so that an interrupt
// stops the call at once; outside one, and for small work, it runs in place to its end.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/interrupt.hpp"
#include "geometry/boolean.hpp"
#include "geometry/detail/engine_runner.hpp"

namespace ostra {
namespace {

// Puts the interrupt flag back whatever the test does.
struct InterruptFlag {
    ~InterruptFlag() { interrupt_requested = false; }
};

// Spins until abandoned (at most a minute), saying whether it was.
bool wait_for_abandon(const std::atomic<bool>& abandoned) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!abandoned && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return abandoned;
}

TEST(EngineRunner, InterruptInsideAScopeAbandonsLargeWork) {
    InterruptFlag flag;
    auto seen = std::make_shared<std::atomic<bool>>(false);
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        interrupt_requested = true;
    });
    const InterruptibleScope scope;
    EXPECT_THROW(detail::run_engine(true,
                                    [seen](const std::atomic<bool>& abandoned) {
                                        *seen = wait_for_abandon(abandoned);
                                        return 1;
                                    }),
                 Interrupted);
    interrupter.join();
    // The abandoned work learns of it and ends on its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!*seen && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*seen);
}

TEST(EngineRunner, WorkRunsToItsEndOutsideAScopeOrWhenSmall) {
    InterruptFlag flag;
    interrupt_requested = true;
    auto work = [](const std::atomic<bool>& abandoned) { return abandoned ? 0 : 7; };
    EXPECT_EQ(detail::run_engine(true, work), 7);
    const InterruptibleScope scope;
    EXPECT_EQ(detail::run_engine(false, work), 7);
}

TEST(EngineRunner, ResultsAndExceptionsOfWorkBesideTheCallerReachIt) {
    const InterruptibleScope scope;
    EXPECT_EQ(detail::run_engine(true, [](const std::atomic<bool>&) { return 7; }), 7);
    EXPECT_THROW(detail::run_engine(true,
                                    [](const std::atomic<bool>&) -> int {
                                        throw std::length_error("too long");
                                    }),
                 std::length_error);
}

TEST(EngineRunner, BooleansStopOnAnInterruptOnlyInsideAScope) {
    InterruptFlag flag;
    std::vector<Polygon> squares;
    for (int64_t i = 0; i < 10; ++i)
        squares.emplace_back(Ring{{i * 1000, 0}, {i * 1000 + 500, 0}, {i * 1000 + 500, 500},
                                  {i * 1000, 500}});
    interrupt_requested = true;
    EXPECT_EQ(boolean_sets(squares, {}, BooleanOperation::Union).size(), squares.size());
    const InterruptibleScope scope;
    EXPECT_THROW(boolean_sets(squares, {}, BooleanOperation::Union), Interrupted);
}

}  // namespace
}  // namespace ostra
