#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

namespace velnor {

// The entry through which engine code makes the arrays it fills itself for a network (decoder
// memory, the joint network's step inputs, the audio input the array cache lends), laid out as
// ANEMemoryUtils describes.
namespace ANEOptimizer {

// An aligned array with undefined contents. Throws platform::PlatformError, domain
// "ANEOptimizer" (the domain these errors have always carried, which log lines print), code -1:
// "Failed to allocate CPU-aligned memory" when the block cannot be had, "CPU memory allocation
// error: <reason>" when the runtime refuses the array.
mlrt::MLMultiArrayRef createANEAlignedArray(const std::vector<int64_t>& shape,
                                            mlrt::MLMultiArrayDataType dataType);

// Touches the first and the last element so that their memory is resident before the CPU kernels
// of a run read it.
void prefetchToNeuralEngine(const mlrt::MLMultiArray& array);

}  // namespace ANEOptimizer

}  // namespace velnor
