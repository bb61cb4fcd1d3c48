#include "viewport/cell_occurrences.hpp"

#include <algorithm>
#include <utility>

#include "core/interrupt.hpp"
#include "viewport/occurrence_transforms.hpp"

namespace ostra {

namespace {

// For every cell, the cells that place it (each parent once).
bool parent_lists(const ViewportScene& scene, std::vector<std::vector<uint64_t>>& parents,
                  ErrorHandler& error) {
    const uint64_t cells = scene.cells.size();
    parents.assign(cells, {});
    ViewportRange window;
    for (uint64_t cell = 0; cell < cells; ++cell) {
        const ViewportRange range = scene.cells[cell].placement_range;
        for (uint64_t k = 0; k < range.count; ++k) {
            if (stop_for_interrupt(error) || !scene.validation_ok()) return false;
            const uint64_t child = scene.placement(range.first + k, window).child_cell;
            if (child < cells && (parents[child].empty() || parents[child].back() != cell))
                parents[child].push_back(cell);
        }
    }
    return scene.validation_ok();
}

// Marks the target and every cell that places a marked cell.
std::vector<uint8_t> cells_reaching(const std::vector<std::vector<uint64_t>>& parents,
                                    uint64_t target) {
    std::vector<uint8_t> reaches(parents.size(), 0);
    std::vector<uint64_t> stack{target};
    reaches[target] = 1;
    while (!stack.empty()) {
        const uint64_t cell = stack.back();
        stack.pop_back();
        for (uint64_t parent : parents[cell])
            if (!reaches[parent]) {
                reaches[parent] = 1;
                stack.push_back(parent);
            }
    }
    return reaches;
}

// Depth-first walk from the top cell that gathers the target's occurrence transforms, with an
// explicit stack so that deep hierarchies cannot exhaust the native one.
class OccurrenceWalk {
  public:
    OccurrenceWalk(const ViewportScene& scene, uint64_t target, std::vector<uint8_t> reaches)
        : scene_(scene),
          target_(target),
          reaches_(std::move(reaches)),
          on_path_(scene.cells.size(), 0),
          barren_(scene.cells.size(), 0) {
        found_.reserve(occurrence_list_limit);
    }

    // False when interrupted (error set) or when a read failed validation.
    bool run(ErrorHandler& error) {
        enter(scene_.top_cell, {OccurrenceTransform{}});
        while (!stack_.empty()) {
            if (stop_for_interrupt(error) || !scene_.validation_ok()) return false;
            Frame& frame = stack_.back();
            const ViewportRange range = scene_.cells[frame.cell].placement_range;
            if (full() || frame.next == range.count) {
                leave();
                continue;
            }
            const ViewportPlacement placement = scene_.placement(range.first + frame.next++, window_);
            if (placement.child_cell >= reaches_.size() || !reaches_[placement.child_cell])
                continue;
            std::vector<OccurrenceTransform> transforms =
                compose_placement_transforms(scene_, placement, frame.transforms);
            // The parent's transforms are not needed after its last placement: a chain of single
            // placements then holds one list at a time.
            if (frame.next == range.count) std::vector<OccurrenceTransform>().swap(frame.transforms);
            // An empty list adds nothing below, however many paths lead on from the child.
            if (!transforms.empty()) enter(placement.child_cell, std::move(transforms));
        }
        return scene_.validation_ok();
    }

    const std::vector<OccurrenceTransform>& found() const { return found_; }

  private:
    struct Frame {
        uint64_t cell;
        std::vector<OccurrenceTransform> transforms;
        uint64_t next = 0;         // next placement of the cell to follow
        uint64_t found_before = 0;  // transforms found when the cell was entered
    };

    bool full() const { return found_.size() >= occurrence_list_limit; }

    void enter(uint64_t cell, std::vector<OccurrenceTransform>&& transforms) {
        if (full() || cell >= reaches_.size() || !reaches_[cell]) return;
        if (cell == target_) {
            const uint64_t room = occurrence_list_limit - found_.size();
            found_.insert(found_.end(), transforms.begin(),
                          transforms.begin() + std::min<uint64_t>(room, transforms.size()));
            return;
        }
        // A cell on the current path closes a cycle; a barren cell was walked to no avail (what
        // it adds does not depend on the transforms it is entered with, only on whether there
        // are any).
        if (on_path_[cell] || barren_[cell]) return;
        on_path_[cell] = 1;
        stack_.push_back({cell, std::move(transforms), 0, found_.size()});
    }

    void leave() {
        const Frame& frame = stack_.back();
        on_path_[frame.cell] = 0;
        if (found_.size() == frame.found_before) barren_[frame.cell] = 1;
        stack_.pop_back();
    }

    const ViewportScene& scene_;
    const uint64_t target_;
    const std::vector<uint8_t> reaches_;
    std::vector<uint8_t> on_path_;
    std::vector<uint8_t> barren_;
    std::vector<Frame> stack_;
    std::vector<OccurrenceTransform> found_;
    ViewportRange window_;
};

}  // namespace

bool cell_occurrence_bboxes(const ViewportScene& scene, uint64_t target, std::vector<BoxD>& boxes,
                            ErrorHandler& error) {
    boxes.clear();
    auto fail = [&] {
        scene.check_validation(error);
        error.set_error(cell_occurrences_failure);  // unless reported above
        return false;
    };
    std::vector<std::vector<uint64_t>> parents;
    if (!parent_lists(scene, parents, error) || target >= scene.cells.size() ||
        scene.top_cell >= scene.cells.size())
        return fail();
    OccurrenceWalk walk(scene, target, cells_reaching(parents, target));
    parents = {};
    if (!walk.run(error) || !scene.validation_ok()) return fail();
    boxes = occurrence_bboxes(scene.cells[target], walk.found());
    return true;
}

}  // namespace ostra
