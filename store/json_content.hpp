#pragma once

#include <memory>
#include <vector>

#include "core/codec/json_store.hpp"

namespace ostra {

// The objects named by "top_content", in order, each through the reader of its stored tag (tags
// 21 and 22 both through Port3D); tags outside 2 to 36 are skipped. The first failure empties the
// result (message in `error`); a tag whose class this build cannot read records
// "Unsupported type in stored data: '<name>'.".
std::vector<std::shared_ptr<BaseType>> read_store_object(Store& store, ErrorHandler& error);

}  // namespace ostra
