#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mlrt {

// Raw values follow the platform framework's, so logs and keys can print them.
enum class MLMultiArrayDataType : int32_t {
  Float16 = 0x10010,
  Float32 = 0x10020,
  Float64 = 0x10040,
  Int32 = 0x20020
};

// "Float16", "Float32", "Float64", "Int32"; "Unknown(<raw>)" for any other raw value.
std::string describe(MLMultiArrayDataType type);

// Bytes per element of the four supported types; 0 for any other raw value.
int64_t elementByteSize(MLMultiArrayDataType type);

// A shape, or any list of sizes, as the runtime's and the engine's messages write it:
// "[1, 640, 1]", "[]".
std::string shapeText(const std::vector<int64_t>& shape);

// A multi-dimensional array. It is a reference object: copies of the handle share the storage,
// which is what lets copies of a decoder state see each other's resets.
class MLMultiArray {
 public:
  using Deallocator = std::function<void(void* bytes)>;

  // Allocated by the runtime: contiguous row-major, zero-filled.
  static std::shared_ptr<MLMultiArray> make(std::vector<int64_t> shape,
                                            MLMultiArrayDataType dataType);

  // Caller-owned memory with explicit strides (in elements) that an array is made over.
  struct ExternalStorage {
    void* dataPointer = nullptr;
    std::vector<int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    std::vector<int64_t> strides;
    Deallocator deallocator;  // empty: the memory stays the caller's
  };

  // Over caller-owned memory. Throws MLError::invalidArgument when the rank is 0, the shape and
  // stride counts differ, a size is negative or a stride is below 1; on throw the deallocator is
  // not called.
  static std::shared_ptr<MLMultiArray> make(ExternalStorage storage);

  ~MLMultiArray();  // runs the deallocator once
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return dataType_; }
  int64_t count() const;  // product of the shape
  void* dataPointer() const { return data_; }

  // Element access by logical linear index (row-major over the shape), mapped through the
  // strides. Int32 elements read as their integer value; writes convert to the element type.
  double number(int64_t linearIndex) const;
  void setNumber(int64_t linearIndex, double value);
  int64_t storageOffset(int64_t linearIndex) const;

  // Writes the value into every logical element (padding between strides is left alone).
  void resetData(double value);

 private:
  explicit MLMultiArray(ExternalStorage storage);

  void* data_;
  std::vector<int64_t> shape_;
  MLMultiArrayDataType dataType_;
  std::vector<int64_t> strides_;
  Deallocator deallocator_;
};

using MLMultiArrayRef = std::shared_ptr<MLMultiArray>;

// The vectors of a strided copy: where they start and the step between their elements.
struct StridedSource {
  const float* data;
  int32_t increment;
};
struct StridedDestination {
  float* data;
  int32_t increment;
};

// Strided single-precision copy with the BLAS scopy convention: n elements; a negative increment
// walks its vector from the far end.
void scopy(int32_t n, StridedSource x, StridedDestination y);

}  // namespace mlrt
