/*
 * Implements the multi-array: validation of types, shapes and strides, zero-filled 64-byte-aligned
 * allocation with row-major strides, mapping from a logical row-major index to a storage offset,
 * and conversions between double and each element type. Arrays made by the runtime free their
 * block with the matching aligned delete; arrays over caller memory run the caller's deallocator,
 * if any. copyElements copies between arrays of equal shape and type, by one memmove when both are
 * contiguous and through the strides otherwise; scopy is the BLAS-style strided float copy.
 */
#include "Platform/ML/MLMultiArray.h"

#include <Eigen/Core>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "Platform/ML/ArrayAccess.h"
#include "Platform/ML/MLError.h"

namespace mlrt {

// Types outside the four return 0, which isSupportedDataType relies on to reject them.
int64_t elementByteSize(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::Float16:
      return 2;
    case MLMultiArrayDataType::Float32:
    case MLMultiArrayDataType::Int32:
      return 4;
    case MLMultiArrayDataType::Float64:
      return 8;
  }
  return 0;
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

namespace detail {

bool isSupportedDataType(MLMultiArrayDataType type) {
  return elementByteSize(type) != 0;
}

// NaN becomes 0, values at or beyond either int32 bound clamp to it, and the rest truncate toward
// zero: 3e9 gives 2147483647, -2.7 gives -2. The bound checks come first because converting an
// out-of-range double to int32 is undefined behavior.
int32_t saturatingInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

// An empty list gives 1; a negative size or an overflowing product returns false and leaves
// product untouched.
bool checkedProduct(const std::vector<int64_t>& sizes, int64_t& product) {
  int64_t result = 1;
  for (int64_t size : sizes) {
    if (size < 0 || __builtin_mul_overflow(result, size, &result)) return false;
  }
  product = result;
  return true;
}

namespace {

// Elements move as raw unsigned words of their byte size, so a float's bits are copied unchanged
// with no numeric conversion.
template <typename Element>
void copyTyped(const MLMultiArray& source, MLMultiArray& destination) {
  const auto* from = static_cast<const Element*>(source.dataPointer());
  auto* to = static_cast<Element*>(destination.dataPointer());
  forEachStorageOffsetPair(source.shape(), source.strides(), destination.strides(),
                           [&](int64_t a, int64_t b) { to[b] = from[a]; });
}

// Compares strides with row-major ones from the last dimension; size-1 dimensions may have any
// stride since it is never stepped. Example: shape [2, 3] needs strides [3, 1]; [4, 1] (padded
// rows) fails.
bool isContiguous(const MLMultiArray& array) {
  int64_t expected = 1;
  for (size_t i = array.shape().size(); i-- > 0;) {
    if (array.shape()[i] != 1 && array.strides()[i] != expected) return false;
    expected *= array.shape()[i];
  }
  return true;
}

}  // namespace

void copyElements(const MLMultiArray& source, MLMultiArray& destination) {
  // Both arrays must have equal count and type, as the byte count comes from the source alone;
  // memmove tolerates overlapping blocks.
  if (isContiguous(source) && isContiguous(destination)) {
    const auto bytes = static_cast<size_t>(source.count() * elementByteSize(source.dataType()));
    std::memmove(destination.dataPointer(), source.dataPointer(), bytes);
    return;
  }
  switch (elementByteSize(source.dataType())) {
    case 2:
      copyTyped<uint16_t>(source, destination);
      break;
    case 4:
      copyTyped<uint32_t>(source, destination);
      break;
    case 8:
      copyTyped<uint64_t>(source, destination);
      break;
    // A type with no byte size copies nothing.
    default:
      break;
  }
}

}  // namespace detail

std::string describe(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::Float16:
      return "Float16";
    case MLMultiArrayDataType::Float32:
      return "Float32";
    case MLMultiArrayDataType::Float64:
      return "Float64";
    case MLMultiArrayDataType::Int32:
      return "Int32";
  }
  // Any other raw value prints as its decimal number inside Unknown(...).
  return "Unknown(" + std::to_string(static_cast<int32_t>(type)) + ")";
}

namespace {

void requireSupportedType(MLMultiArrayDataType type) {
  if (!detail::isSupportedDataType(type)) {
    throw MLError(MLError::Code::invalidArgument,
                  "Unsupported multi-array data type: " + describe(type));
  }
}

// The negative-size check runs before the product, so a negative size is reported as such rather
// than as too large.
void requireValidShape(const std::vector<int64_t>& shape) {
  if (shape.empty()) {
    throw MLError(MLError::Code::invalidArgument, "A multi-array needs at least one dimension");
  }
  for (int64_t size : shape) {
    if (size < 0) {
      throw MLError(MLError::Code::invalidArgument,
                    "Negative size in multi-array shape " + shapeText(shape));
    }
  }
  int64_t count = 0;
  if (!detail::checkedProduct(shape, count)) {
    throw MLError(MLError::Code::invalidArgument,
                  "Multi-array shape " + shapeText(shape) + " is too large");
  }
}

// The deleter in make must pass this same alignment to operator delete.
constexpr std::align_val_t kAllocationAlignment{64};

// Half precision through Eigen's IEEE conversion (round to nearest even).
float halfToFloat(uint16_t bits) {
  return static_cast<float>(std::bit_cast<Eigen::half>(bits));
}

uint16_t floatToHalf(float value) {
  return std::bit_cast<uint16_t>(Eigen::half(value));
}

}  // namespace

MLMultiArray::MLMultiArray(ExternalStorage storage)
    : data_(storage.dataPointer),
      shape_(std::move(storage.shape)),
      dataType_(storage.dataType),
      strides_(std::move(storage.strides)),
      deallocator_(std::move(storage.deallocator)) {}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<int64_t> shape,
                                                 MLMultiArrayDataType dataType) {
  requireSupportedType(dataType);
  requireValidShape(shape);
  int64_t count = 0;
  // The shape already passed requireValidShape, so this product cannot fail here.
  detail::checkedProduct(shape, count);
  int64_t bytes = 0;
  // Example: shape [2, 3] of Float32 is 6 elements and 24 bytes, which the next line raises to a
  // 64-byte block.
  if (__builtin_mul_overflow(count, elementByteSize(dataType), &bytes)) {
    throw MLError(MLError::Code::invalidArgument,
                  "Multi-array shape " + shapeText(shape) + " is too large");
  }
  // At least one aligned unit, so even an empty array has a valid data pointer.
  const auto size = static_cast<size_t>(std::max<int64_t>(bytes, 64));
  void* block = ::operator new(size, kAllocationAlignment);
  // Zeroing the whole block, padding included, makes a fresh array read as 0 everywhere.
  std::memset(block, 0, size);

  // Row-major strides, counting a zero size as 1 so every stride stays at least 1: shape [2, 0, 3]
  // gives strides [3, 3, 1].
  std::vector<int64_t> strides(shape.size(), 1);
  for (size_t i = shape.size() - 1; i > 0; --i) {
    strides[i - 1] = strides[i] * std::max<int64_t>(shape[i], 1);
  }
  auto release = [](void* bytes) { ::operator delete(bytes, kAllocationAlignment); };
  return std::shared_ptr<MLMultiArray>(new MLMultiArray({.dataPointer = block,
                                                         .shape = std::move(shape),
                                                         .dataType = dataType,
                                                         .strides = std::move(strides),
                                                         .deallocator = release}));
}

// Checks run as type, shape, stride count, stride values, then pointer, all before an array
// exists, so a rejected storage never reaches the destructor or its deallocator.
std::shared_ptr<MLMultiArray> MLMultiArray::make(ExternalStorage storage) {
  const std::vector<int64_t>& shape = storage.shape;
  const std::vector<int64_t>& strides = storage.strides;
  const MLMultiArrayDataType dataType = storage.dataType;
  requireSupportedType(dataType);
  requireValidShape(shape);
  if (strides.size() != shape.size()) {
    throw MLError(MLError::Code::invalidArgument, "Multi-array strides " + shapeText(strides) +
                                                      " do not match the shape " +
                                                      shapeText(shape));
  }
  for (int64_t stride : strides) {
    if (stride < 1) {
      throw MLError(MLError::Code::invalidArgument,
                    "Invalid multi-array strides " + shapeText(strides));
    }
  }
  if (storage.dataPointer == nullptr) {
    throw MLError(MLError::Code::invalidArgument, "A multi-array needs a data pointer");
  }
  return std::shared_ptr<MLMultiArray>(new MLMultiArray(std::move(storage)));
}

// Handles share the array through shared_ptr, so this runs when the last handle goes; an empty
// deallocator leaves the memory to its owner.
MLMultiArray::~MLMultiArray() {
  if (deallocator_) deallocator_(data_);
}

// A zero size anywhere gives 0; make has already checked that the product fits in int64.
int64_t MLMultiArray::count() const {
  int64_t product = 1;
  for (int64_t size : shape_) product *= size;
  return product;
}

int64_t MLMultiArray::storageOffset(int64_t linearIndex) const {
  // The range check also guards the modulo below: with any zero size, count is 0 and every index
  // is rejected before a division by zero.
  if (linearIndex < 0 || linearIndex >= count()) {
    throw MLError(MLError::Code::invalidArgument, "Index " + std::to_string(linearIndex) +
                                                      " is out of range for a " +
                                                      shapeText(shape_) + " multi-array");
  }
  int64_t offset = 0;
  int64_t remaining = linearIndex;
  // Peels dimensions from the last: shape [2, 3] with strides [4, 1] and index 4 gives (4 % 3)·1 =
  // 1, then (1 % 2)·4 = 4, offset 5.
  for (size_t i = shape_.size(); i-- > 0;) {
    offset += (remaining % shape_[i]) * strides_[i];
    remaining /= shape_[i];
  }
  return offset;
}

double MLMultiArray::number(int64_t linearIndex) const {
  const int64_t offset = storageOffset(linearIndex);
  switch (dataType_) {
    case MLMultiArrayDataType::Float16:
      // Half values widen to float, then to double.
      return halfToFloat(static_cast<const uint16_t*>(data_)[offset]);
    case MLMultiArrayDataType::Float32:
      return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::Float64:
      return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::Int32:
      return static_cast<const int32_t*>(data_)[offset];
  }
  return 0.0;
}

void MLMultiArray::setNumber(int64_t linearIndex, double value) {
  const int64_t offset = storageOffset(linearIndex);
  switch (dataType_) {
    case MLMultiArrayDataType::Float16:
      static_cast<uint16_t*>(data_)[offset] = floatToHalf(static_cast<float>(value));
      break;
    case MLMultiArrayDataType::Float32:
      static_cast<float*>(data_)[offset] = static_cast<float>(value);
      break;
    case MLMultiArrayDataType::Float64:
      static_cast<double*>(data_)[offset] = value;
      break;
    case MLMultiArrayDataType::Int32:
      // Int32 saturates rather than wrapping: 1e10 stores 2147483647, NaN stores 0.
      static_cast<int32_t*>(data_)[offset] = detail::saturatingInt32(value);
      break;
  }
}

void MLMultiArray::resetData(double value) {
  // Same result as one indexed write per element in ascending order, without the per-element
  // index arithmetic.
  auto fill = [&](auto converted) {
    using Element = decltype(converted);
    // The value is converted once before the walk, so half rounding and Int32 saturation happen
    // once for all elements.
    auto* elements = static_cast<Element*>(data_);
    detail::forEachStorageOffset(shape_, strides_,
                                 [&](int64_t offset) { elements[offset] = converted; });
  };
  switch (dataType_) {
    case MLMultiArrayDataType::Float16:
      fill(floatToHalf(static_cast<float>(value)));
      break;
    case MLMultiArrayDataType::Float32:
      fill(static_cast<float>(value));
      break;
    case MLMultiArrayDataType::Float64:
      fill(value);
      break;
    case MLMultiArrayDataType::Int32:
      fill(detail::saturatingInt32(value));
      break;
  }
}

void scopy(int32_t n, StridedSource source, StridedDestination destination) {
  const float* x = source.data;
  const int32_t incx = source.increment;
  float* y = destination.data;
  const int32_t incy = destination.increment;
  // An n of 0 or below copies nothing.
  if (n <= 0) return;
  // BLAS convention: with a negative increment the vector is walked from its far end.
  int64_t ix = incx < 0 ? static_cast<int64_t>(1 - n) * incx : 0;
  // The product is widened to 64 bits before multiplying. Example: n = 3 with increment -2 starts
  // at (1 - 3)·(-2) = 4 and visits 4, 2, 0.
  int64_t iy = incy < 0 ? static_cast<int64_t>(1 - n) * incy : 0;
  // The single memmove applies only when both increments are 1; any other pair goes element by
  // element, and an increment of 0 keeps rereading or rewriting the same element.
  if (incx == 1 && incy == 1) {
    std::memmove(y, x, static_cast<size_t>(n) * sizeof(float));
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    y[iy] = x[ix];
    ix += incx;
    iy += incy;
  }
}

}  // namespace mlrt
