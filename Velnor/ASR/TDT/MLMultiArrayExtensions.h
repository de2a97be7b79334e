#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

namespace velnor {

// Copies element i of the source into element i of the destination for every logical element of
// the destination. The source must hold at least as many elements.
void copyData(mlrt::MLMultiArray& destination, const mlrt::MLMultiArray& source);

// The shape with its sizes joined by "x", for example "1x640x1".
std::string shapeString(const mlrt::MLMultiArray& array);

}  // namespace velnor
