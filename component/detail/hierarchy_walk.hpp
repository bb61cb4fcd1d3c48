#pragma once

#include <functional>
#include <vector>

namespace ostra {

class Component;
struct ErrorHandler;

namespace detail {

// Every component reachable from `root` through references (those without component are
// skipped), children before parents, each once, `root` last. Runs without recursion, so chains
// of any depth are fine. When a reference cycle is met, reports it into `error` (when given)
// and returns false; `order` then holds what was finished so far.
// Components for which `done` answers true are neither listed nor descended into.
bool hierarchy_post_order(const Component& root, std::vector<const Component*>& order,
                          ErrorHandler* error,
                          const std::function<bool(const Component*)>& done = nullptr);

}  // namespace detail
}  // namespace ostra
