#pragma once

namespace veltrane {

// Creates the prototypes of the Python-backed core kinds and stores them in the configuration
// record, in the order Native, Medium, Model, TimeStepper, RandomVariable, ParametricData,
// UpdateKwargs, replacing what the slots held. Core readers rebuild stored objects of these kinds
// by calling factory operations on them.
void store_prototypes();

}  // namespace veltrane
