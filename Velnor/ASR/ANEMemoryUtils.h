#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/MLMultiArray.h"
#include "Velnor/Shared/CodedError.h"

namespace velnor {

// Layout and allocation of the arrays the engine fills itself for a network: every block starts
// on a 64-byte boundary, is a whole number of 64-byte units, and the innermost dimension is
// stretched to a multiple of 16 elements. There is no neural engine on this runtime; the layout
// serves the CPU kernels, whose vector loads want aligned rows of whole tiles.
namespace ANEMemoryUtils {

inline constexpr int64_t aneAlignment = 64;
inline constexpr int64_t aneTileSize = 16;

enum class ANEMemoryErrorCode { allocationFailed };

class ANEMemoryError : public CodedError<ANEMemoryErrorCode> {
 public:
  explicit ANEMemoryError(Code code) : CodedError(code, "CPU memory allocation failed") {}
};

// Strides in elements, outermost first; only the innermost dimension is padded to the tile.
// (For a shape whose strides overflow 64-bit arithmetic the outer strides are left 0;
// createAlignedArray refuses such shapes.)
std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape);

// Bytes per element: float16 2, float32 4, float64 8, int32 4, anything else 4.
int64_t getElementSize(mlrt::MLMultiArrayDataType dataType);

// An array over a new aligned block that it frees when it goes. Throws ANEMemoryError when the
// block cannot be had (also when its size does not fit 64-bit arithmetic) and passes on the
// runtime's MLError when it refuses the layout; the block is freed in both cases.
mlrt::MLMultiArrayRef createAlignedArray(const std::vector<int64_t>& shape,
                                         mlrt::MLMultiArrayDataType dataType, bool zeroClear);

}  // namespace ANEMemoryUtils

}  // namespace velnor
