#include "Velnor/ASR/ANEOptimizer.h"

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ASR/ANEMemoryUtils.h"

namespace velnor {

namespace ANEOptimizer {

namespace {

// Kept as it always was: the application's log lines print the domain of an engine error.
const char* const kErrorDomain = "ANEOptimizer";

}  // namespace

mlrt::MLMultiArrayRef createANEAlignedArray(const std::vector<int64_t>& shape,
                                            mlrt::MLMultiArrayDataType dataType) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, dataType, false);
  } catch (const ANEMemoryUtils::ANEMemoryError&) {
    throw platform::PlatformError(kErrorDomain, -1, "Failed to allocate CPU-aligned memory");
  } catch (const std::exception& error) {
    // In practice the runtime refusing the layout (MLError, whose what() is its description).
    throw platform::PlatformError(kErrorDomain, -1,
                                  std::string("CPU memory allocation error: ") + error.what());
  }
}

void prefetchToNeuralEngine(const mlrt::MLMultiArray& array) {
  const int64_t count = array.count();
  if (count < 1) return;
  volatile double sink = array.number(0);
  sink = array.number(count - 1);
  (void)sink;
}

}  // namespace ANEOptimizer

}  // namespace velnor
