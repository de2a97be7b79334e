#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"

namespace velnor {

// The entry through which engine code makes the arrays it fills itself for a network.
namespace ANEOptimizer {

// An aligned array (see ANEMemoryUtils) with undefined contents. Throws platform::PlatformError,
// domain "ANEOptimizer", code -1: "Failed to allocate CPU-aligned memory" when the block cannot
// be had, "CPU memory allocation error: <reason>" when the runtime refuses the array.
mlrt::MLMultiArrayRef createANEAlignedArray(const std::vector<int64_t>& shape,
                                            mlrt::MLMultiArrayDataType dataType);

// Touches the first and the last element so that their memory is resident before a run.
void prefetchToNeuralEngine(const mlrt::MLMultiArray& array);

}  // namespace ANEOptimizer

// The prediction call of the recogniser's preprocessor, encoder and decoder priming runs. It runs
// the model's prediction on the calling thread and passes its result and errors on unchanged.
std::shared_ptr<mlrt::MLFeatureProvider> compatPrediction(const mlrt::MLModel& model,
                                                          const mlrt::MLFeatureProvider& input,
                                                          const mlrt::MLPredictionOptions& options);

}  // namespace velnor
