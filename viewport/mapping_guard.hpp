#pragma once

#include <atomic>
#include <cstdint>

namespace ostra {

// Keeps a mapped cache file that is cut short under its readers (truncated by another process)
// from killing this process with SIGBUS. While a range is guarded, a read of a page past the
// file's new end gets a page of zeros instead, and `lost` is set to 1 so that the owner can fail
// the operation that read it. Faults outside guarded ranges go to the handler that was in place
// before. Guarding installs the handler again when something replaced it since.
//
// False when every guard slot is taken (1024 ranges are guarded at once): the range is then not
// guarded, and the caller must not read it through a file mapping.
bool guard_mapping(const uint8_t* data, uint64_t size, std::atomic<uint8_t>* lost);

// Ends the guard of the range starting at `data`; call before unmapping it.
void unguard_mapping(const uint8_t* data);

}  // namespace ostra
