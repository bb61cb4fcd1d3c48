#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/interrupt.hpp"
#include "routing/batch/batch_router.hpp"
#include "routing/batch/crossing_fit.hpp"
#include "routing/router/obstacle_reach.hpp"
#include "routing/router/route_search.hpp"

namespace ostra {
namespace {

using Clock = std::chrono::steady_clock;

int64_t microseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

enum ConflictKind : uint8_t { near_target = 0, blocking = 1, violating = 2 };

struct ConflictEdge {
    uint64_t from, to;
    uint8_t kind;
    uint64_t rank;
};

// The routes and per-net flags after a round.
struct RoundState {
    std::vector<OpticalRouterResult> results;
    std::vector<uint8_t> attempted, committed, crossing_moved;
};

// How much of a net's iteration budget left one search may use: all of it, all of it unless
// other nets' routes block the search (then half), or half.
enum class Share : uint8_t { rest, half_when_blocked, half };

// Puts a route and its end stubs on the grid, or takes them off.
void mark_route_result(OpticalRouter& router, const OpticalRouterResult& result, bool add,
                       const RouteSBendFactory& s_bend_factory) {
    router.mark_route(result.states, add, result.net_key);
    router.mark_result_stubs(result, add, s_bend_factory);
}

struct NearTargetBlocker {
    uint64_t key;
    int32_t along, lateral;
    uint64_t hits;
};

}  // namespace

// The state of one routing call: results and the per-net flags, indexed by position in `nets`.
struct BatchRun {
    BatchRouter& batch;
    OpticalRouter& router;
    std::vector<OpticalRouterResult> results;
    std::vector<uint8_t> attempted, committed, crossing_moved, port_reserved;
    // Search iterations each net has used so far in this call.
    std::vector<int64_t> spent;
    // How often each net's route has been taken off the grid in this call.
    std::vector<uint64_t> taken_off;
    // What turned the last failed search of each net away (`record_failure`).
    std::vector<SearchFailure> last_failure;
    // The cells where port lanes turned the last failed search away.
    std::vector<Vector2i32> lane_cells;
    // What the first pass leaves as a pass without reroute rounds leaves it: the iterations of
    // its searches other than those that only explain a failure (`diagnosing`).
    std::vector<int64_t> plain_spent;
    bool diagnosing = false;
    // Whether the rounds have given the net half of its budget back (`leave_half_for_the_rounds`).
    std::vector<uint8_t> given_half;
    // Every net whose route has blocked a failed search of each net in this call, ascending.
    std::vector<std::vector<uint64_t>> blockers;
    // The round that has routed the most nets so far.
    std::optional<RoundState> best;

    explicit BatchRun(BatchRouter& b)
        : batch(b),
          router(*b.router),
          results(b.nets.size()),
          attempted(b.nets.size(), 0),
          committed(b.nets.size(), 0),
          crossing_moved(b.nets.size(), 0),
          port_reserved(b.nets.size(), 0),
          spent(b.nets.size(), 0),
          taken_off(b.nets.size(), 0),
          last_failure(b.nets.size()),
          plain_spent(b.nets.size(), 0),
          given_half(b.nets.size(), 0),
          blockers(b.nets.size()) {}

    // The state the first pass left, as a pass without reroute rounds leaves it: the first pass
    // searches as such a pass does, and only the searches that explain a failure differ.
    PlainFirstPass plain_first_pass() const {
        PlainFirstPass pass{results,   attempted,    committed, crossing_moved,
                            plain_spent, taken_off,    last_failure, blockers};
        // The searches that explain a failure name the nets in the way for the rounds alone.
        for (OpticalRouterResult& result : pass.results)
            if (!result.success) result.violating_nets.clear();
        return pass;
    }

    // The first round that searches a net the first pass gave up has at least half of the net's
    // budget, however much of it that pass spent (once per net).
    void leave_half_for_the_rounds(const std::vector<uint64_t>& keys) {
        for (uint64_t key : keys) {
            auto it = batch.net_index.find(key);
            if (it == batch.net_index.end()) continue;
            const std::size_t pos = it->second;
            if (!attempted[pos] || results[pos].success || given_half[pos]) continue;
            given_half[pos] = 1;
            spent[pos] = std::min(spent[pos], router.max_iterations / 2);
        }
    }

    // Takes up the state a first pass left (`plain_first_pass`) instead of routing the nets, and
    // what the call has found out since of the nets that obstacles close in.
    void replay(const PlainFirstPass& pass) {
        spent = pass.spent;
        taken_off = pass.taken_off;
        last_failure = pass.last_failure;
        blockers = pass.blockers;
        if (pass.enclosed.size() == batch.enclosed.size()) batch.enclosed = pass.enclosed;
        RoundState state{pass.results, pass.attempted, pass.committed, pass.crossing_moved};
        restore_round(state);
    }

    // ---- port areas
    void reserve(const BatchRouterNet& net) {
        for (int e = 0; e < 2; ++e) {
            const GridBox& box = net.exit_lane_cells[e];
            router.block_lane_box({{box[0], box[1]}, {box[2], box[3]}});
            router.reserve_cells(net.access_cells[e], net.key);
        }
    }
    void release(const BatchRouterNet& net) {
        for (int e = 0; e < 2; ++e) {
            const GridBox& box = net.exit_lane_cells[e];
            router.unblock_lane_box({{box[0], box[1]}, {box[2], box[3]}});
            router.release_cells(net.access_cells[e], net.key);
        }
    }
    void reserve_position(std::size_t pos) {
        if (port_reserved[pos] || !batch.nets[pos].failure_message.empty()) return;
        port_reserved[pos] = 1;
        reserve(batch.nets[pos]);
    }
    void release_position(std::size_t pos) {
        if (!port_reserved[pos]) return;
        port_reserved[pos] = 0;
        release(batch.nets[pos]);
    }
    void reserve_keys(const std::vector<uint64_t>& keys) {
        for (uint64_t key : keys)
            if (auto it = batch.net_index.find(key); it != batch.net_index.end())
                reserve_position(it->second);
    }
    void release_keys(const std::vector<uint64_t>& keys) {
        for (uint64_t key : keys)
            if (auto it = batch.net_index.find(key); it != batch.net_index.end())
                release_position(it->second);
    }

    // ---- commits
    void mark(const OpticalRouterResult& result, bool add) {
        mark_route_result(router, result, add, batch.s_bend_factory);
        if (add) return;
        if (auto it = batch.net_index.find(result.net_key); it != batch.net_index.end())
            ++taken_off[it->second];
    }

    // Keeps what turned the failed search `r` of the net at `pos` away: the cells of port lanes,
    // and the nets whose routes or reserved cells did, with how often their routes had been taken
    // off then.
    void record_failure(std::size_t pos, const OpticalRouterResult& r) {
        SearchFailure& failure = last_failure[pos];
        failure.lane_cells = lane_cells;
        failure.blockers.clear();
        for (uint64_t key : r.blocking_nets)
            if (auto it = batch.net_index.find(key); it != batch.net_index.end())
                failure.blockers.push_back({it->second, taken_off[it->second]});
    }

    // Whether the way of the net at `pos` may have opened since its last failed search: a cell
    // where a port lane turned that search away is free now, or a net that turned it away has no
    // route on the grid now (its reserved cells are released too) or has had its route taken
    // off since. Routes added since only close ways.
    bool opened_since_failure(std::size_t pos) const {
        const SearchFailure& failure = last_failure[pos];
        for (const Vector2i32& cell : failure.lane_cells)
            if (router.obstacle_count_at(cell) == 0 && router.class_mask_at(cell) == 0)
                return true;
        for (const auto& [blocker, count] : failure.blockers)
            if (!committed[blocker] || taken_off[blocker] != count) return true;
        return false;
    }

    // Whether the net at `pos` has budget left for a search (`search` makes none otherwise).
    bool has_budget(std::size_t pos) const {
        return spent[pos] == 0 || spent[pos] < router.max_iterations;
    }

    // Every search of a net, in every round, draws on the one iteration budget that
    // `max_iterations` gives the net in `spent`; `share` says how much of what is left one
    // search may use. The first pass may spend all of it, the reroute rounds that search a net
    // it gave up have at least half of it left (`leave_half_for_the_rounds`), and after them the
    // search before a net is given up may start a budget of its own (`search_before_giving_up`),
    // which the searches after `route_all` share (`BatchRouter::search_alone`): one net searches
    // at most two and a half times `max_iterations` in all, and once that without rounds. A
    // search that does not find a route costing at most `cost_bound` fails.
    OpticalRouterResult search(std::size_t pos, int64_t limit, bool strict, Share share,
                               const SearchProgress& callback,
                               double cost_bound = std::numeric_limits<double>::infinity()) {
        const BatchRouterNet& net = batch.nets[pos];
        OpticalRouterResult result;
        if (!has_budget(pos)) {
            result.failure_message =
                "No path found after " + std::to_string(spent[pos]) + " iterations.";
        } else {
            const int64_t left = router.max_iterations - spent[pos];
            SearchLimits limits{share == Share::half ? left / 2 : left};
            if (share == Share::half_when_blocked) limits.iterations_when_blocked = left / 2;
            limits.cost = cost_bound;
            search_route(result, router, net.route_source, net.route_target, net.source_port,
                         net.target_port, batch.s_bend_factory, limit, strict, callback, limits,
                         &lane_cells);
            spent[pos] += result.iterations;
            if (!diagnosing) plain_spent[pos] += result.iterations;
        }
        result.net_key = net.key;
        result.source_port = net.source_port;
        result.target_port = net.target_port;
        return result;
    }

    // Routes the net: a search with crossings (of `share` and within `cost_bound`), then, when
    // the route crosses others, a search without crossings that must not cost more; a failed
    // net with `diagnose` gets a relaxed search that names the nets in its way. Searches that
    // only improve or explain a result use at most half of the net's budget left.
    OpticalRouterResult route_net(std::size_t pos, bool diagnose, OpticalRouterResult* alternative,
                                  const SearchProgress& callback, Share share,
                                  double cost_bound = std::numeric_limits<double>::infinity()) {
        const BatchRouterNet& net = batch.nets[pos];
        OpticalRouterResult r;
        r.net_key = net.key;
        if (alternative) *alternative = OpticalRouterResult{};
        if (!net.failure_message.empty()) {
            r.failure_message = net.failure_message;
            r.source_port = net.source_port;
            r.target_port = net.target_port;
            return r;
        }
        const bool was_reserved = port_reserved[pos];
        release_position(pos);
        // A net whose budget is spent is not searched: what turned its last search away stands.
        const bool searched = has_budget(pos);
        r = search(pos, batch.max_crossings, true, share, callback, cost_bound);
        if (!r.success && searched) record_failure(pos, r);
        if (r.success && r.num_crossings > 0 && batch.max_crossings != 0) {
            OpticalRouterResult r2 = search(pos, 0, true, Share::half, callback, r.total_cost);
            if (r2.success && r.total_cost >= r2.total_cost) r = std::move(r2);
            else if (!r2.success && alternative) *alternative = std::move(r2);
        }
        if (!r.success && diagnose) {
            diagnosing = true;
            OpticalRouterResult r3 = search(pos, batch.max_crossings, false, Share::half, callback);
            diagnosing = false;
            r.violating_nets = r3.violating_nets;
            if (r.blocking_nets.empty()) r.blocking_nets = r3.blocking_nets;
        }
        if (was_reserved && !r.success && !port_reserved[pos] && net.failure_message.empty())
            reserve_position(pos);
        return r;
    }

    void restore(std::size_t m, const OpticalRouterResult& saved, bool was_reserved) {
        release_position(m);
        mark(saved, true);
        committed[m] = 1;
        if (was_reserved && !port_reserved[m] && batch.nets[m].failure_message.empty())
            reserve_position(m);
    }

    bool remove_crossings(std::size_t pos, const OpticalRouterResult& r,
                          const OpticalRouterResult& alternative, const SearchProgress& callback) {
        std::unordered_set<uint64_t> blockers(alternative.blocking_nets.begin(),
                                              alternative.blocking_nets.end());
        std::vector<uint64_t> candidates;
        for (const PathEvent& event : r.events) {
            if (event.kind != PathEventKind::crossing || event.other_net == no_net) continue;
            if (!blockers.contains(event.other_net)) continue;
            if (std::find(candidates.begin(), candidates.end(), event.other_net) != candidates.end())
                continue;
            auto it = batch.net_index.find(event.other_net);
            if (it == batch.net_index.end() || !committed[it->second] || crossing_moved[it->second])
                continue;
            candidates.push_back(event.other_net);
        }
        for (uint64_t key : candidates) {
            const std::size_t m = batch.net_index.at(key);
            if (m == pos || m >= results.size() || !attempted[m] || !results[m].success ||
                !committed[m])
                continue;
            const OpticalRouterResult saved = results[m];
            const bool was_reserved = port_reserved[m];
            mark(saved, false);
            committed[m] = 0;
            reserve_position(m);
            // Moving the crossed route pays only when both routes cost no more together.
            const double together = r.total_cost + saved.total_cost;
            OpticalRouterResult r1 = search(pos, 0, true, Share::half, callback, together);
            if (!r1.success) {
                restore(m, saved, was_reserved);
                continue;
            }
            mark(r1, true);
            committed[pos] = 1;
            OpticalRouterResult rm =
                route_net(m, false, nullptr, callback, Share::half, together - r1.total_cost);
            if (rm.success && r1.total_cost + rm.total_cost <= together) {
                mark(rm, true);
                router.add_route_history(saved.states, 1);
                crossing_moved[m] = 1;
                committed[m] = 1;
                attempted[m] = 1;
                results[m] = std::move(rm);
                attempted[pos] = 1;
                results[pos] = std::move(r1);
                return true;
            }
            mark(r1, false);
            committed[pos] = 0;
            restore(m, saved, was_reserved);
        }
        return false;
    }

    void route_keys(const std::vector<uint64_t>& keys, bool diagnose, int32_t round) {
        const int32_t n = int32_t(keys.size());
        int32_t done = 0;
        auto report = [&] {
            if (batch.progress) batch.progress({round, done, n, std::max(n - done, 0), false});
        };
        for (uint64_t key : keys) {
            if (interrupt_pending()) break;  // the caller reports the interrupt
            auto it = batch.net_index.find(key);
            if (it == batch.net_index.end()) {
                ++done;
                report();
                continue;
            }
            const std::size_t pos = it->second;
            SearchProgress callback;
            if (batch.progress)
                callback = [&](int32_t) {
                    batch.progress({round, done, n, std::max(n - done, 0), false});
                };
            OpticalRouterResult alternative;
            // While a later round can route the net again, a search that other routes block
            // leaves half of the net's budget for that round; the first pass searches as a call
            // without rounds does, so that such a call can take it up.
            const bool leave_half = diagnose && round > 1;
            OpticalRouterResult r = route_net(pos, diagnose, &alternative, callback,
                                              leave_half ? Share::half_when_blocked : Share::rest);
            if (r.success && !alternative.failure_message.empty() && r.num_crossings > 0 &&
                remove_crossings(pos, r, alternative, callback)) {
                ++done;
                report();
                continue;
            }
            if (r.success) {
                mark(r, true);
                committed[pos] = 1;
            } else {
                committed[pos] = 0;
                std::vector<uint64_t>& seen = blockers[pos];
                seen.insert(seen.end(), r.blocking_nets.begin(), r.blocking_nets.end());
                std::sort(seen.begin(), seen.end());
                seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            }
            attempted[pos] = 1;
            results[pos] = std::move(r);
            ++done;
            report();
        }
    }

    void reset_exit_lanes() {
        for (BatchRouterNet& net : batch.nets) {
            net.exit_lane = net.exit_lane_saved;
            net.exit_lane_cells = net.exit_lane_cells_saved;
            net.exit_lane_cell_count = net.exit_lane_cell_count_saved;
        }
    }

    std::vector<NearTargetBlocker> near_target_blockers(const BatchRouterNet& net) {
        GridBox s = exit_lane_grid_box(router, net.exit_lane[1]);
        const int64_t g = router.grid_size;
        const int64_t m = std::max(router.crossing_extent(), g);
        const int32_t k = int32_t(std::max<int64_t>(1, (m + 2 * g - 1) / (2 * g)));
        const int32_t a = quantize_direction(net.route_target.input_direction + 180.0).first;
        if (a == 0 || a == 180) s[1] -= k, s[3] += k;
        else s[0] -= k, s[2] += k;
        std::vector<NearTargetBlocker> found;
        if (s[2] < s[0] || s[3] < s[1] || !is_axis_direction(a)) return found;
        const Vector2i32 p = router.snap_point(net.route_target.center.x(), net.route_target.center.y());
        std::unordered_map<uint64_t, std::size_t> where;
        for (int32_t y = s[1]; y <= s[3]; ++y) {
            for (int32_t x = s[0]; x <= s[2]; ++x) {
                int32_t along, lateral;
                switch (a) {
                    case 0: along = x - p.x(), lateral = std::abs(y - p.y()); break;
                    case 90: along = y - p.y(), lateral = std::abs(x - p.x()); break;
                    case 180: along = p.x() - x, lateral = std::abs(y - p.y()); break;
                    default: along = p.y() - y, lateral = std::abs(x - p.x()); break;
                }
                if (along < 0) continue;
                std::unordered_set<uint64_t> owners;
                router.owners_at_cell({x, y}, owners);
                for (uint64_t owner : owners) {
                    if (owner == net.key) continue;
                    auto it = batch.net_index.find(owner);
                    if (it == batch.net_index.end() || !committed[it->second]) continue;
                    auto [slot, inserted] = where.try_emplace(owner, found.size());
                    if (inserted) {
                        found.push_back({owner, along, lateral, 1});
                        continue;
                    }
                    NearTargetBlocker& b = found[slot->second];
                    ++b.hits;
                    if (along < b.along || (along == b.along && lateral < b.lateral))
                        b.along = along, b.lateral = lateral;
                }
            }
        }
        std::sort(found.begin(), found.end(), [](const NearTargetBlocker& a, const NearTargetBlocker& b) {
            if (a.along != b.along) return a.along < b.along;
            if (a.lateral != b.lateral) return a.lateral < b.lateral;
            if (a.hits != b.hits) return a.hits > b.hits;
            return a.key < b.key;
        });
        return found;
    }

    std::vector<uint64_t> committed_keys(const std::vector<uint64_t>& keys) {
        std::vector<uint64_t> out;
        for (uint64_t key : keys) {
            auto it = batch.net_index.find(key);
            if (it != batch.net_index.end() && committed[it->second]) out.push_back(key);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    // One reroute round; false when the rounds stop.
    bool reroute(std::vector<uint64_t>& order, int32_t r, int32_t& last_round) {
        if (order.empty() || batch.net_index.empty()) return false;
        std::vector<uint64_t> failed;
        std::vector<ConflictEdge> edges;
        auto add_edge = [&](uint64_t from, uint64_t to, uint8_t kind, uint64_t rank) {
            if (from == to) return;
            for (ConflictEdge& e : edges) {
                if (e.from != from || e.to != to) continue;
                if (kind < e.kind || (kind == e.kind && rank < e.rank)) e.kind = kind, e.rank = rank;
                return;
            }
            edges.push_back({from, to, kind, rank});
        };
        for (uint64_t key : order) {
            auto it = batch.net_index.find(key);
            if (it == batch.net_index.end()) continue;
            const std::size_t pos = it->second;
            if (!attempted[pos] || results[pos].success) continue;
            // A net that can never be searched, or that obstacles alone close in, plans no rip-up
            // of other nets' routes.
            if (!batch.nets[pos].failure_message.empty() || batch.closed_in(pos)) continue;
            failed.push_back(key);
            uint64_t previous = key;
            const auto near = near_target_blockers(batch.nets[pos]);
            for (std::size_t i = 0; i < near.size(); ++i) {
                add_edge(previous, near[i].key, near_target, i);
                previous = near[i].key;
            }
            // Every net that has blocked it, not only the last ones: a net ripped up for it and
            // routed again after it may close off its way once more while the round reroutes
            // the net that blocked it last.
            const auto blocking_keys = committed_keys(blockers[pos]);
            for (std::size_t i = 0; i < blocking_keys.size(); ++i)
                add_edge(key, blocking_keys[i], blocking, i);
            const auto violating_keys = committed_keys(results[pos].violating_nets);
            for (std::size_t i = 0; i < violating_keys.size(); ++i)
                add_edge(key, violating_keys[i], violating, i);
        }
        if (failed.empty() || edges.empty()) return false;
        const std::unordered_set<uint64_t> failed_set(failed.begin(), failed.end());
        std::unordered_map<uint64_t, std::vector<uint64_t>> adjacency;
        for (const ConflictEdge& e : edges) {
            adjacency[e.from].push_back(e.to);
            adjacency[e.to].push_back(e.from);
        }
        std::unordered_map<uint64_t, std::size_t> position;
        for (std::size_t i = 0; i < order.size(); ++i) position.try_emplace(order[i], i);
        auto position_of = [&](uint64_t key) {
            auto it = position.find(key);
            return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
        };
        struct Plan {
            std::vector<uint64_t> members, order;
            bool near_only = false;
        };
        std::vector<Plan> plans;
        std::unordered_map<uint64_t, std::size_t> plan_of;
        std::unordered_set<uint64_t> visited;
        for (uint64_t start : order) {
            if (!adjacency.contains(start) || visited.contains(start)) continue;
            std::vector<uint64_t> group, stack{start};
            visited.insert(start);
            bool has_failed = false;
            while (!stack.empty()) {
                uint64_t key = stack.back();
                stack.pop_back();
                group.push_back(key);
                has_failed |= failed_set.contains(key);
                for (uint64_t next : adjacency[key])
                    if (visited.insert(next).second) stack.push_back(next);
            }
            if (!has_failed) continue;
            Plan plan;
            plan.members = group;
            std::sort(plan.members.begin(), plan.members.end(), [&](uint64_t a, uint64_t b) {
                return position_of(a) < position_of(b);
            });
            const std::unordered_set<uint64_t> in_group(group.begin(), group.end());
            std::unordered_map<uint64_t, int> indegree;
            std::unordered_map<uint64_t, uint64_t> priority;
            std::unordered_map<uint64_t, std::vector<uint64_t>> successors;
            for (uint64_t key : plan.members) {
                indegree[key] = 0;
                priority[key] = std::numeric_limits<uint64_t>::max();
            }
            bool any_near = false, other_kind = false;
            for (const ConflictEdge& e : edges) {
                if (!in_group.contains(e.from)) continue;
                successors[e.from].push_back(e.to);
                ++indegree[e.to];
                if (e.kind == near_target) {
                    any_near = true;
                    priority[e.from] = std::min(priority[e.from], 2 * e.rank);
                    priority[e.to] = std::min(priority[e.to], 2 * e.rank + 1);
                } else {
                    other_kind = true;
                }
            }
            plan.near_only = any_near && !other_kind;
            auto before = [&](uint64_t a, uint64_t b) {
                const bool fa = failed_set.contains(a), fb = failed_set.contains(b);
                if (fa != fb) return fa;
                if (priority[a] != priority[b]) return priority[a] < priority[b];
                if (position_of(a) != position_of(b)) return position_of(a) < position_of(b);
                return a < b;
            };
            std::unordered_set<uint64_t> emitted;
            std::vector<uint64_t> ready;
            for (uint64_t key : plan.members)
                if (indegree[key] == 0) ready.push_back(key);
            while (emitted.size() < plan.members.size()) {
                if (ready.empty())
                    for (uint64_t key : plan.members)
                        if (!emitted.contains(key)) ready.push_back(key);
                std::sort(ready.begin(), ready.end(), before);
                const uint64_t key = ready.front();
                ready.erase(ready.begin());
                if (!emitted.insert(key).second) continue;
                plan.order.push_back(key);
                for (uint64_t next : successors[key])
                    if (--indegree[next] == 0 && !emitted.contains(next)) ready.push_back(next);
            }
            for (uint64_t key : plan.members) plan_of[key] = plans.size();
            plans.push_back(std::move(plan));
        }
        if (plans.empty()) return false;
        std::vector<uint64_t> new_order, reroute_list;
        std::vector<bool> placed(plans.size(), false);
        for (uint64_t key : order) {
            auto it = plan_of.find(key);
            if (it == plan_of.end()) {
                new_order.push_back(key);
                continue;
            }
            if (placed[it->second]) continue;
            placed[it->second] = true;
            for (uint64_t k : plans[it->second].order) {
                new_order.push_back(k);
                reroute_list.push_back(k);
            }
        }
        order = std::move(new_order);
        release_keys(reroute_list);
        reset_exit_lanes();
        const int64_t b = router.bend_extent();
        for (const Plan& plan : plans) {
            if (!plan.near_only) continue;
            const int64_t count = int64_t(plan.order.size());
            for (int64_t i = 0; i < count; ++i) {
                auto it = batch.net_index.find(plan.order[i]);
                if (it == batch.net_index.end()) continue;
                BatchRouterNet& net = batch.nets[it->second];
                const int64_t ext = (count - 1 - i) * b;
                if (ext > 0) {
                    CoordinateBox lane = net.exit_lane_saved[1];
                    switch (quantize_direction(net.route_target.input_direction + 180.0).first) {
                        case 0: lane[2] += ext; break;
                        case 90: lane[3] += ext; break;
                        case 180: lane[0] -= ext; break;
                        case 270: lane[1] -= ext; break;
                        default: break;
                    }
                    net.exit_lane[1] = lane;
                }
                for (int e = 0; e < 2; ++e) {
                    net.exit_lane_cells[e] = exit_lane_grid_box(router, net.exit_lane[e]);
                    net.exit_lane_cell_count[e] = grid_box_cell_count(net.exit_lane_cells[e]);
                }
            }
        }
        reserve_keys(reroute_list);
        leave_half_for_the_rounds(reroute_list);
        // Routes that succeeded before the rip-up, kept so that a failed reroute can restore them.
        std::unordered_map<std::size_t, OpticalRouterResult> previous;
        for (uint64_t key : reroute_list) {
            auto it = batch.net_index.find(key);
            if (it == batch.net_index.end() || !committed[it->second]) continue;
            mark(results[it->second], false);
            committed[it->second] = 0;
            previous.emplace(it->second, results[it->second]);
        }
        last_round = r + 2;
        route_keys(reroute_list, r + 1 < batch.max_reroute_rounds, r + 2);
        restore_failed_reroutes(previous);
        return true;
    }

    std::ptrdiff_t routed() const { return std::count(committed.begin(), committed.end(), 1); }
    // Keeps the routes of the round that has routed the most nets so far.
    void remember_if_best() {
        if (best && routed() <= std::count(best->committed.begin(), best->committed.end(), 1))
            return;
        best = RoundState{results, attempted, committed, crossing_moved};
    }

    // A later round that left fewer nets routed than an earlier one gives way to that round.
    void restore_best() {
        if (!best || routed() >= std::count(best->committed.begin(), best->committed.end(), 1))
            return;
        restore_round(*best);
    }

    // Puts the routes and flags back as they were in `before`.
    void restore_round(RoundState& before) {
        for (std::size_t pos = 0; pos < results.size(); ++pos) {
            if (!committed[pos]) continue;
            mark(results[pos], false);
            committed[pos] = 0;
        }
        results = std::move(before.results);
        attempted = std::move(before.attempted);
        crossing_moved = std::move(before.crossing_moved);
        for (std::size_t pos = 0; pos < results.size(); ++pos) {
            if (!before.committed[pos]) {
                reserve_position(pos);
                continue;
            }
            release_position(pos);
            mark(results[pos], true);
            committed[pos] = 1;
        }
    }

    // Positions of the routes with a crossing that no longer lies on a straight run of the
    // route it crosses: that route was routed again after the crossing was placed.
    std::vector<std::size_t> broken_crossings() {
        std::vector<std::size_t> broken;
        for (std::size_t pos = 0; pos < results.size(); ++pos) {
            const OpticalRouterResult& r = results[pos];
            if (!committed[pos] || !r.success || r.num_crossings == 0) continue;
            for (const PathEvent& event : r.events) {
                if (event.kind != PathEventKind::crossing) continue;
                auto it = batch.net_index.find(event.other_net);
                const bool fits = it != batch.net_index.end() && committed[it->second] &&
                                  results[it->second].success && event.reference &&
                                  crossing_fits_route(*event.reference, router.port_names,
                                                      results[it->second].states,
                                                      router.grid_size);
                if (!fits) {
                    broken.push_back(pos);
                    break;
                }
            }
        }
        return broken;
    }

    // Routes whose crossings cannot be built are routed again against the final grid, twice at
    // most; a route whose crossing still cannot be built then fails on its own.
    void keep_buildable_crossings(int32_t round) {
        for (int32_t pass = 0;; ++pass) {
            const std::vector<std::size_t> broken = broken_crossings();
            if (broken.empty()) return;
            std::vector<uint64_t> keys;
            for (std::size_t pos : broken) {
                mark(results[pos], false);
                committed[pos] = 0;
                keys.push_back(batch.nets[pos].key);
            }
            if (pass < 2) {
                route_keys(keys, false, round + pass);
                continue;
            }
            for (std::size_t pos : broken) {
                OpticalRouterResult failed;
                failed.net_key = results[pos].net_key;
                failed.source_port = results[pos].source_port;
                failed.target_port = results[pos].target_port;
                failed.failure_message =
                    "The route crosses a route that was moved after the crossing was placed.";
                results[pos] = std::move(failed);
            }
        }
    }

    // Nets about to be given up, in routing order, are searched once more against the finished
    // routes, after the lanes kept free at their ports are released: those lanes protect no route
    // any more. After reroute rounds, a net whose way may have opened since its last failed
    // search (`opened_since_failure`) searches with a budget of its own, `max_iterations`, since
    // the rounds may have spent its budget on layouts that no longer stand; any other net, and
    // every net of a routing without rounds, searches with what is left of its budget. A net
    // without iterations left, or that obstacles alone close in (`BatchRouter::closed_in`), is
    // not searched: so no net is searched again against routes that have only grown since it
    // failed unless its budget has room. A net that routes now is committed. One that is not
    // searched, or still
    // fails, names no route unless its search ran out of moves where routes turned them away:
    // those routes stay in `blocking_nets`, to be checked against the built routes
    // (`BatchRouter::name_blocking_routes`).
    void search_before_giving_up(const std::vector<uint64_t>& order, int32_t round) {
        std::vector<std::size_t> failed, searched;
        for (uint64_t key : order) {
            auto it = batch.net_index.find(key);
            if (it == batch.net_index.end()) continue;
            const std::size_t pos = it->second;
            if (attempted[pos] && !results[pos].success && batch.nets[pos].failure_message.empty())
                failed.push_back(pos);
        }
        for (std::size_t pos : failed) release_position(pos);
        for (std::size_t pos : failed) {
            if (batch.closed_in(pos)) {
                drop_blocking_nets(results[pos]);
                continue;
            }
            if (batch.max_reroute_rounds > 0 && opened_since_failure(pos)) spent[pos] = 0;
            if (spent[pos] < router.max_iterations) searched.push_back(pos);
            else drop_blocking_nets(results[pos]);
        }
        const int32_t n = int32_t(searched.size());
        int32_t done = 0;
        SearchProgress callback;
        if (batch.progress)
            callback = [&](int32_t) { batch.progress({round, done, n, n - done, false}); };
        for (std::size_t pos : searched) {
            if (interrupt_pending()) break;  // the caller reports the interrupt
            OpticalRouterResult& result = results[pos];
            result = route_net(pos, false, nullptr, callback, Share::rest);
            if (result.success) {
                mark(result, true);
                committed[pos] = 1;
            } else if (!names_blocking_nets(result)) {
                result.blocking_nets.clear();
            }
            ++done;
            if (batch.progress) batch.progress({round, done, n, n - done, false});
        }
    }

    // A net whose route was ripped up and whose reroute failed gets its old route back when its
    // cells are still free of committed routes; otherwise the failure stands.
    void restore_failed_reroutes(std::unordered_map<std::size_t, OpticalRouterResult>& previous) {
        std::vector<std::size_t> positions;
        for (const auto& [pos, saved] : previous) positions.push_back(pos);
        std::sort(positions.begin(), positions.end());
        for (std::size_t pos : positions) {
            if (results[pos].success || committed[pos]) continue;
            OpticalRouterResult& saved = previous.at(pos);
            if (!route_cells_free(saved)) continue;
            release_position(pos);
            mark(saved, true);
            committed[pos] = 1;
            results[pos] = std::move(saved);
        }
    }

    bool route_cells_free(const OpticalRouterResult& result) {
        std::vector<Vector2i32> cells;
        int32_t cls = 4;
        for (std::size_t i = 1; i < result.states.size(); ++i) {
            router.move_cells(result.states[i - 1], result.states[i], cells, cls);
            for (const Vector2i32& cell : cells) {
                std::unordered_set<uint64_t> owners;
                router.owners_at_cell(cell, owners);
                for (uint64_t owner : owners) {
                    auto it = batch.net_index.find(owner);
                    if (owner != result.net_key && it != batch.net_index.end() && committed[it->second])
                        return false;
                }
            }
        }
        return true;
    }
};

void BatchRouterResult::count_routes() {
    successful_nets = failed_nets = total_crossings = 0;
    total_cost = worst_net_cost = 0.0;
    for (const OpticalRouterResult& result : routes) {
        if (!result.success) {
            ++failed_nets;
            continue;
        }
        ++successful_nets;
        total_crossings += result.num_crossings;
        total_cost += result.total_cost;
        if (result.total_cost > worst_net_cost) worst_net_cost = result.total_cost;
    }
}

BatchRouterResult BatchRouter::route_all(const PlainFirstPass* replayed) {
    BatchRouterResult out;
    const Clock::time_point start = Clock::now();
    out.total_nets = int32_t(nets.size());
    ErrorHandler error;
    const Clock::time_point prepare_start = Clock::now();
    const bool prepared = avoid_port_congestion(error);
    out.prepare_time_us = microseconds_since(prepare_start);
    auto finish = [&](int32_t round) {
        std::sort(out.routes.begin(), out.routes.end(),
                  [](const OpticalRouterResult& a, const OpticalRouterResult& b) {
                      return a.net_key < b.net_key;
                  });
        if (progress) {
            const int32_t done = out.successful_nets + out.failed_nets;
            progress({round, done, out.total_nets, std::max(out.total_nets - done, 0), true});
        }
    };
    if (!prepared) {
        for (const BatchRouterNet& net : nets) {
            OpticalRouterResult r;
            r.net_key = net.key;
            r.failure_message = error.message;
            out.routes.push_back(std::move(r));
        }
        out.failed_nets = out.total_nets;
        out.route_all_time_us = microseconds_since(start);
        finish(0);
        return out;
    }
    OpticalRouter& r = *router;
    // Clear the corridors between the route ports and their device edges of the device
    // instance's own obstacle marks only: each of its polygons takes back the one count it added
    // per covered cell, so other devices' obstacles and other nets' reservations in the corridor
    // keep blocking.
    const int64_t h = r.collision_offset;
    for (const BatchRouterNet& net : nets) {
        if (!net.failure_message.empty()) continue;
        for (int e = 0; e < 2; ++e) {
            const Port& port = e == 0 ? net.route_source : net.route_target;
            const ReferencePort& end = e == 0 ? net.source : net.target;
            const CoordinateBox& bounds = net.instance_bounds[e];
            const int64_t x = port.center.x(), y = port.center.y();
            const int32_t approach = quantize_direction(port.input_direction + 180.0).first;
            CoordinateBox c;
            switch (approach) {
                case 0: c = {x, y - h, std::max(bounds[2], x), y + h}; break;
                case 90: c = {x - h, y, x + h, std::max(bounds[3], y)}; break;
                case 180: c = {std::min(bounds[0], x), y - h, x, y + h}; break;
                case 270: c = {x - h, std::min(bounds[1], y), x + h, y}; break;
                default: c = {x, y, x, y}; break;
            }
            if (!end.reference) continue;
            ErrorHandler local;
            Reference instance = end.reference->get_repetition_instance(end.repetition_index, local);
            if (local.failed()) continue;
            CellBox box = r.snap_box(c[0], c[1], c[2], c[3]);
            // Across the approach the corridor holds the band that the search sweeps beside a
            // route, the offset rounded up to whole cells on each side of the port's cell: the
            // snapped box alone misses a row on one side when the offset is not a whole number
            // of cells, and that row's obstacle then blocks the last step into the port.
            if (is_axis_direction(approach)) {
                const Vector2i32 p = r.snap_point(x, y);
                const int32_t band = int32_t((h + r.grid_size - 1) / r.grid_size);
                if (approach == 0 || approach == 180) {
                    box.first = {box.first.x(), p.y() - band};
                    box.second = {box.second.x(), p.y() + band};
                } else {
                    box.first = {p.x() - band, box.first.y()};
                    box.second = {p.x() + band, box.second.y()};
                }
            }
            const int64_t width = int64_t(box.second.x()) - box.first.x() + 1;
            for (const Polygon& own : r.collision_polygons(instance, local)) {
                if (local.failed()) break;
                auto mask = r.rasterise_polygons({own}, box.first.x(), box.first.y(),
                                                 box.second.x(), box.second.y(), local);
                for (int32_t cy = box.first.y(); cy <= box.second.y(); ++cy)
                    for (int32_t cx = box.first.x(); cx <= box.second.x(); ++cx) {
                        std::size_t bit = std::size_t((int64_t(cy) - box.first.y()) * width +
                                                      (cx - box.first.x()));
                        if (bit / 64 < mask.size() && ((mask[bit / 64] >> (bit % 64)) & 1u))
                            r.unblock_box({{cx, cy}, {cx, cy}});
                    }
            }
        }
    }
    const double kept_history = r.history_cost;
    if (r.history_cost == 0.0) r.history_cost = reroute_history_cost;
    enclosed.assign(nets.size(), 0);
    BatchRun run(*this);
    run.reset_exit_lanes();
    for (std::size_t i = 0; i < nets.size(); ++i) run.reserve_position(i);
    std::vector<uint64_t> order;
    for (const BatchRouterNet& net : nets) order.push_back(net.key);
    const Clock::time_point initial_start = Clock::now();
    if (replayed) {
        run.replay(*replayed);
    } else {
        run.route_keys(order, max_reroute_rounds >= 1, 1);
        if (max_reroute_rounds > 0) first_pass = run.plain_first_pass();
    }
    out.initial_route_time_us = microseconds_since(initial_start);
    int32_t last_round = 1;
    for (int32_t round = 0; round < max_reroute_rounds; ++round) {
        const Clock::time_point round_start = Clock::now();
        run.remember_if_best();
        const bool go_on = run.reroute(order, round, last_round);
        out.reroute_time_us += microseconds_since(round_start);
        if (!go_on || interrupt_pending()) break;
    }
    run.restore_best();
    run.keep_buildable_crossings(last_round + 1);
    run.search_before_giving_up(order, last_round + 1);
    spent = run.spent;
    placed.clear();
    for (uint64_t key : order) {
        auto it = net_index.find(key);
        if (it != net_index.end() && run.attempted[it->second]) {
            out.routes.push_back(run.results[it->second]);
            if (run.committed[it->second]) placed.emplace(key, run.results[it->second]);
            continue;
        }
        OpticalRouterResult missing;
        missing.net_key = key;
        missing.failure_message = "Net was not routed.";
        out.routes.push_back(std::move(missing));
    }
    out.count_routes();
    const Clock::time_point cleanup_start = Clock::now();
    for (std::size_t i = 0; i < nets.size(); ++i) run.release_position(i);
    r.history_cost = kept_history;
    out.cleanup_time_us = microseconds_since(cleanup_start);
    out.route_all_time_us = microseconds_since(start);
    finish(last_round);
    return out;
}

bool BatchRouter::closed_in(std::size_t pos) {
    uint8_t& known = enclosed.at(pos);
    if (known == 0) {
        const BatchRouterNet& net = nets[pos];
        const Vector2i32 a = router->snap_point(net.route_source.center.x(),
                                                net.route_source.center.y());
        const Vector2i32 b = router->snap_point(net.route_target.center.x(),
                                                net.route_target.center.y());
        known = obstacles_enclose(*router, a, b, search_bounds(*router, a, b)) ? 1 : 2;
    }
    return known == 1;
}

OpticalRouterResult BatchRouter::search_alone(std::size_t pos, int64_t crossing_limit) {
    const BatchRouterNet& net = nets[pos];
    OpticalRouterResult result;
    const int64_t left = router->max_iterations - spent.at(pos);
    if (left > 0) {
        search_route(result, *router, net.route_source, net.route_target, net.source_port,
                     net.target_port, s_bend_factory, crossing_limit, true, {},
                     SearchLimits{left});
        spent[pos] += result.iterations;
    }
    result.net_key = net.key;
    result.source_port = net.source_port;
    result.target_port = net.target_port;
    return result;
}

void BatchRouter::place(const OpticalRouterResult& route, bool add) {
    mark_route_result(*router, route, add, s_bend_factory);
    if (add) placed.insert_or_assign(route.net_key, route);
    else placed.erase(route.net_key);
}

void BatchRouter::keep_built_routes(const std::vector<OpticalRouterResult>& built) {
    for (const OpticalRouterResult& route : built)
        if (auto it = placed.find(route.net_key); !route.success && it != placed.end())
            place(OpticalRouterResult(it->second), false);
}

std::vector<uint64_t> BatchRouter::route_given_up(std::vector<OpticalRouterResult>& routes) {
    std::vector<uint64_t> routed;
    std::unordered_map<uint64_t, std::size_t> at;
    for (std::size_t k = 0; k < routes.size(); ++k) at.emplace(routes[k].net_key, k);
    for (std::size_t pos = 0; pos < nets.size(); ++pos) {
        if (interrupt_pending()) break;  // the caller reports the interrupt
        const BatchRouterNet& net = nets[pos];
        auto it = at.find(net.key);
        if (it == at.end() || !net.failure_message.empty()) continue;
        OpticalRouterResult& route = routes[it->second];
        if (route.success || route.blocking_nets.empty()) continue;
        OpticalRouterResult result = search_alone(pos, 0);
        if (!result.success) continue;
        place(result, true);
        route = std::move(result);
        routed.push_back(net.key);
    }
    return routed;
}

void BatchRouter::take_off_grid(const std::vector<uint64_t>& keys) {
    for (uint64_t key : keys)
        if (auto it = placed.find(key); it != placed.end())
            place(OpticalRouterResult(it->second), false);
}

void BatchRouter::name_blocking_routes(std::vector<OpticalRouterResult>& routes) {
    std::unordered_map<uint64_t, std::size_t> at;
    for (std::size_t k = 0; k < routes.size(); ++k) at.emplace(routes[k].net_key, k);
    for (std::size_t pos = 0; pos < nets.size(); ++pos) {
        if (interrupt_pending()) break;  // the caller reports the interrupt
        const BatchRouterNet& net = nets[pos];
        auto it = at.find(net.key);
        if (it == at.end()) continue;
        OpticalRouterResult& route = routes[it->second];
        if (route.success || !names_blocking_nets(route)) continue;
        std::vector<OpticalRouterResult> lifted;
        for (uint64_t key : route.blocking_nets)
            if (auto found = placed.find(key); key != net.key && found != placed.end())
                lifted.push_back(found->second);
        for (const OpticalRouterResult& other : lifted) place(other, false);
        const bool through = !lifted.empty() && search_alone(pos, 0).success;
        for (const OpticalRouterResult& other : lifted) place(other, true);
        std::vector<uint64_t> named;
        if (through)
            for (const OpticalRouterResult& other : lifted) named.push_back(other.net_key);
        std::sort(named.begin(), named.end());
        rename_blocking_nets(route, std::move(named));
    }
}

}  // namespace ostra
