#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace ostra {

struct ErrorHandler;
class Native;
class Store;
class Technology;
class VtzStream;

// The configuration that a vtz stream or a JSON document carries, as a loader reads it back.
// Grid and tolerance are in database units with the lower bounds applied (a grid below 5 becomes
// 4, a tolerance of 0 or less 500, a refinement of 0 or less 20.0). A value or default object
// that was not stored stays empty: an absent value is absent, not an error.
struct StoredConfig {
    std::optional<int64_t> grid;
    std::optional<int64_t> tolerance;
    std::optional<double> mesh_refinement;
    std::shared_ptr<Technology> default_technology;
    // The Python dictionaries, held as Natives.
    std::shared_ptr<Native> default_time_steppers;
    std::shared_ptr<Native> default_kwargs;
};

// Reads the configuration section of a stream opened for reading, and the default objects it
// names, from the stream itself. The read position is left as it was. False, with the error
// recorded, when the section is damaged ("Invalid configuration section: invalid or corrupted
// file.") or a stored object cannot be read.
bool read_stored_config(VtzStream& stream, StoredConfig& out, ErrorHandler& error);

// Reads the "config" member of a JSON store opened for reading: every member is optional and a
// null default stays empty. The technology is rebuilt from its key; the dictionaries through the
// registered Native prototype, whose failure records "Error de-serializing time steppers" or
// "Error de-serializing default kwargs". False, with the error recorded, on any failure.
bool read_stored_config(Store& store, StoredConfig& out, ErrorHandler& error);

// Stores every value that is present into the global configuration (the loaders' set_config).
void apply_stored_config(const StoredConfig& stored);

}  // namespace ostra
