/*
 * Checks that packStacked builds the same packed linear layer from Q, K and V parts held as
 * separate tensors as one built by packing their stacked matrix in one piece. Each part is filled
 * with random values, written to a bundle, loaded back and copied with matrixOf into the whole
 * matrix for the reference. Both layers then run on one input and must agree exactly, in float32
 * and in int8 precision.
 */
#include "Platform/ML/Kinds/KindSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/ML/BundleLoader.h"
#include "Tests/Support/ArrayFixture.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using namespace mlrt::linalg;
using nlohmann::json;
using testsupport::randomMatrix;

// Rows of Q, K and V stacked into one product: the parts' boundaries (48 and 88 rows) fall inside
// the packed blocks, the last block is a short one. Parts stored as float32 are read from the
// weights file, parts stored as float16 from their widened copy in memory; both must stack to
// exactly the layer packed from the whole matrix.
TEST(PackStackedTest, StacksThePartsInOrderAcrossBlockBoundaries) {
  const testsupport::TemporaryDirectory directory("pack-stacked");
  const int64_t inputs = 24;
  const std::vector<int64_t> partRows = {48, 40, 53};
  // 141 rows in total, with part boundaries at rows 48 and 88.
  const int64_t outputs = 48 + 40 + 53;
  for (const char* dtype : {"float32", "float16"}) {
    SCOPED_TRACE(dtype);
    const bool stored = std::string(dtype) == "float32";
    std::vector<uint8_t> weights;
    json tensors = json::object();
    for (size_t p = 0; p < partRows.size(); ++p) {
      const Matrix values = randomMatrix(partRows[p], inputs, static_cast<unsigned>(20 + p));
      const std::vector<float> floats(values.data(), values.data() + values.size());
      std::vector<uint16_t> halves;
      // The raw 16-bit pattern of each value rounded to half precision, appended to the weights
      // file in the float16 case.
      for (float value : floats) halves.push_back(Eigen::half(value).x);
      const int64_t offset = stored ? testsupport::appendFloats(weights, floats)
                                    : testsupport::appendHalves(weights, halves);
      // Elements times element size: the 48·24 first part takes 4608 bytes as float32 and 2304 as
      // float16.
      const auto bytes = static_cast<int64_t>(floats.size() * (stored ? 4 : 2));
      tensors["part" + std::to_string(p)] = {
          {"dtype", dtype}, {"shape", {partRows[p], inputs}}, {"offset", offset}, {"bytes", bytes}};
    }
    const json manifest = {
        {"format", "velnor-cpu-bundle"}, {"formatVersion", 1},       {"kind", "k"},
        {"inputs", json::array()},       {"outputs", json::array()}, {"tensors", tensors}};
    const auto bundle = directory.path() / dtype / "Encoder.mlmodelc";
    testsupport::writeBundle(bundle, manifest.dump(), weights);
    const mlrt::BundleContents contents = mlrt::BundleLoader::load(bundle);

    std::vector<const mlrt::Tensor*> parts;
    Matrix whole(outputs, inputs);
    int64_t row = 0;
    for (size_t p = 0; p < partRows.size(); ++p) {
      parts.push_back(&contents.tensors.at("part" + std::to_string(p)));
      // Checks where the loaded data lives: the file pointer is set only for the float32 parts.
      EXPECT_EQ(parts.back()->file != nullptr, stored);
      whole.middleRows(row, partRows[p]) =
          mlrt::kinds::matrixOf(*parts.back(), partRows[p], inputs);
      row += partRows[p];
    }
    const Matrix bias = randomMatrix(1, outputs, 30);
    const Matrix a = randomMatrix(5, inputs, 31);
    for (Precision precision : {Precision::float32, Precision::int8}) {
      SCOPED_TRACE(precision == Precision::int8 ? "int8" : "float32");
      const PackedLinear stacked = mlrt::kinds::packStacked(parts, inputs, bias.data(), precision);
      ASSERT_EQ(stacked.outputs(), outputs);
      const PackedLinear reference(ConstMatrixMap(whole.data(), outputs, inputs), bias.data(),
                                   precision);
      Matrix expected(5, outputs);
      Matrix actual(5, outputs);
      reference.apply(ConstMatrixMap(a.data(), 5, inputs), MatrixMap(expected.data(), 5, outputs));
      stacked.apply(ConstMatrixMap(a.data(), 5, inputs), MatrixMap(actual.data(), 5, outputs));
      // Exact equality, not a tolerance: stacking the parts must give the very numbers of the
      // layer packed whole, after int8 quantization too.
      EXPECT_TRUE((actual.array() == expected.array()).all());
    }
  }
}

}  // namespace
