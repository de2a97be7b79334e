/*
 * Checks how BundleLoader turns a bundle folder into BundleContents: the model description, the
 * hyper object and named float tensors. The folder holds a marker file coremldata.bin, a JSON
 * manifest model.json and an optional weights.bin. ValidBundle builds one manifest and one weights
 * buffer, which the tests write with testsupport::writeBundle, sometimes after a mutation, before
 * calling BundleLoader::load; the last test calls BundleLoader::parse directly with in-memory
 * weights and tight Limits. Accepted bundles are checked value by value; refused ones must throw
 * MLError with the expected code, a message fragment and, in most tests, the bundle's path.
 */
#include "Platform/ML/BundleLoader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "Platform/ML/MLError.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using mlrt::BundleContents;
using mlrt::BundleLoader;
using mlrt::MLError;
using mlrt::MLMultiArrayDataType;
using nlohmann::json;

// A small valid bundle: one stored float32 tensor, one half and one bfloat16 tensor, a filled
// and a sparse one.
struct ValidBundle {
  // Built in the constructor; tests mutate it in place or dump it to text before writing it out.
  json manifest;
  // Each append returns the offset that the tensor's manifest entry points to, and the loader
  // refuses offsets that are not multiples of 64.
  std::vector<uint8_t> weights;

  // Five tensors cover every storage kind in use: w is stored float32 (6 floats, 24 bytes), h and
  // b are stored 16-bit (3 values, 6 bytes), f is filled with 0.5, and s is filled with 0 plus two
  // sparse entries.
  ValidBundle() {
    const int64_t floats =
        testsupport::appendFloats(weights, {1.0f, -2.5f, 3.25f, 4.0f, 5.0f, 6.0f});
    // 1.0, -2.0, 0.5 in IEEE half and in bfloat16
    const int64_t halves = testsupport::appendHalves(weights, {0x3c00, 0xc000, 0x3800});
    const int64_t brains = testsupport::appendHalves(weights, {0x3f80, 0xc000, 0x3f00});
    // The hyper note holds 100 '[' characters and a quote inside a JSON string, and the bundle
    // still loads, so the 64-level nesting limit counts only structure, not brackets inside
    // strings.
    manifest = {
        {"format", "velnor-cpu-bundle"},
        {"formatVersion", 1},
        {"kind", "test_kind"},
        {"inputs", json::array({{{"name", "x"}, {"dataType", "float32"}, {"shape", {1, -1}}},
                                {{"name", "n"}, {"dataType", "int32"}, {"shape", {1}}}})},
        {"outputs", json::array({{{"name", "y"}, {"dataType", "float16"}, {"shape", {1, 3}}}})},
        {"hyper", {{"width", 3}, {"note", std::string(100, '[') + "\"{"}}},
        {"tensors",
         {{"w", {{"dtype", "float32"}, {"shape", {2, 3}}, {"offset", floats}, {"bytes", 24}}},
          {"h", {{"dtype", "float16"}, {"shape", {3}}, {"offset", halves}, {"bytes", 6}}},
          {"b", {{"dtype", "bfloat16"}, {"shape", {3}}, {"offset", brains}, {"bytes", 6}}},
          {"f", {{"shape", {2, 2}}, {"fill", 0.5}}},
          {"s", {{"shape", {2, 3}}, {"fill", 0.0}, {"entries", {{4, 0.5}, {1, -1.0}}}}}}},
    };
  }
};

// Copies the count() floats that data points to, so comparisons see the tensor's whole flattened
// contents.
std::vector<float> values(const mlrt::Tensor& tensor) {
  return std::vector<float>(tensor.data, tensor.data + tensor.count());
}

// Each test gets a fresh temporary directory, and bundle_ names a folder inside it that the test
// writes itself.
class BundleLoaderTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory directory_{"bundle-loader"};
  std::filesystem::path bundle_ = directory_.path() / "Encoder.mlmodelc";
};

TEST_F(BundleLoaderTest, ReadsDescriptionHyperAndEveryTensorKind) {
  ValidBundle valid;
  testsupport::writeBundle(bundle_, valid.manifest.dump(), valid.weights);
  const BundleContents contents = BundleLoader::load(bundle_);

  EXPECT_EQ(contents.kind, "test_kind");
  EXPECT_EQ(contents.path, bundle_);
  EXPECT_EQ(contents.hyper.at("width"), 3);
  const auto& inputs = contents.description.inputDescriptionsByName;
  ASSERT_EQ(inputs.size(), 2u);
  // The description keeps the declared -1 of x rather than a concrete size.
  EXPECT_EQ(inputs.at("x").shape, (std::vector<int64_t>{1, -1}));
  EXPECT_EQ(inputs.at("n").dataType, MLMultiArrayDataType::Int32);
  EXPECT_EQ(contents.description.outputDescriptionsByName.at("y").dataType,
            MLMultiArrayDataType::Float16);

  EXPECT_EQ(values(contents.tensor("w", {2, 3})),
            (std::vector<float>{1.0f, -2.5f, 3.25f, 4.0f, 5.0f, 6.0f}));
  // h and b hold the same three values in two different 16-bit encodings, so both must decode to
  // 1.0, -2.0 and 0.5.
  EXPECT_EQ(values(contents.tensor("h", {3})), (std::vector<float>{1.0f, -2.0f, 0.5f}));
  EXPECT_EQ(values(contents.tensor("b", {3})), (std::vector<float>{1.0f, -2.0f, 0.5f}));
  EXPECT_EQ(values(contents.tensor("f", {2, 2})), (std::vector<float>(4, 0.5f)));
  // s starts as six zeros for shape 2×3; entry [4, 0.5] sets flat index 4 and [1, -1.0] sets index
  // 1, giving 0, -1, 0, 0, 0.5, 0 in row-major order.
  EXPECT_EQ(values(contents.tensor("s", {2, 3})),
            (std::vector<float>{0.0f, -1.0f, 0.0f, 0.0f, 0.5f, 0.0f}));
  EXPECT_EQ(values(contents.tensor("s", {-1, 3})).size(), 6u);  // -1 accepts any size
  for (const auto& [name, tensor] : contents.tensors) {
    // Every tensor's data must start on a 64-byte boundary, whether it is stored, converted,
    // filled or sparse.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tensor.data) % 64, 0u) << name;
  }
}

TEST_F(BundleLoaderTest, TensorLookupNamesTheTensorAndTheBundle) {
  ValidBundle valid;
  testsupport::writeBundle(bundle_, valid.manifest.dump(), valid.weights);
  const BundleContents contents = BundleLoader::load(bundle_);
  struct Lookup {
    const char* name;
    std::vector<int64_t> shape;
    const char* message;
  };
  // The transposed shape {3, 2} has the same six elements and is still refused, so tensor()
  // compares dimension by dimension, not just the element count.
  const Lookup lookups[] = {
      {"missing", {3}, "Tensor \"missing\" is missing in "},
      {"w", {3, 2}, "Tensor \"w\" in "},
      {"w", {2, 3, 1}, "has shape [2, 3], expected [2, 3, 1]"},
  };
  for (const Lookup& lookup : lookups) {
    try {
      contents.tensor(lookup.name, lookup.shape);
      ADD_FAILURE() << lookup.name << " was found";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::modelLoadFailed);
      EXPECT_NE(error.localizedDescription().find(lookup.message), std::string::npos)
          << error.localizedDescription();
      // Every lookup error names the bundle folder as well as the tensor.
      EXPECT_NE(error.localizedDescription().find(bundle_.string()), std::string::npos);
    }
  }
}

// Weights packed at load are copied out of their tensors: a stored one is read from the weights
// file (its mapped pages stay untouched), any other from memory; a file cut short since the load
// fails the copy with its name instead of a fault on the mapping.
TEST_F(BundleLoaderTest, TensorCopiesReadTheWeightsFileAndReportAFileCutShort) {
  ValidBundle valid;
  testsupport::writeBundle(bundle_, valid.manifest.dump(), valid.weights);
  const BundleContents contents = BundleLoader::load(bundle_);
  struct Case {
    const char* name;
    int64_t first, count;
    std::vector<float> expected;
  };
  // Each case copies count elements starting at element first. w at 6 with count 0 asks for
  // nothing past the last element and must succeed; s from 3 reads across its sparse entry at
  // index 4.
  const Case cases[] = {{"w", 1, 4, {-2.5f, 3.25f, 4.0f, 5.0f}},
                        {"w", 0, 6, {1.0f, -2.5f, 3.25f, 4.0f, 5.0f, 6.0f}},
                        {"w", 6, 0, {}},
                        {"h", 1, 2, {-2.0f, 0.5f}},
                        {"s", 3, 3, {0.0f, 0.5f, 0.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mlrt::Tensor& tensor = contents.tensors.at(c.name);
    // Only w, the stored float32 tensor, keeps a file; the 16-bit h is converted and f and s are
    // built at load, so those copy from memory.
    EXPECT_EQ(tensor.file != nullptr, std::string(c.name) == "w");
    // The 99s show up as a mismatch wherever the copy fails to write an element.
    std::vector<float> copied(c.expected.size(), 99.0f);
    tensor.copy(c.first, c.count, copied.data());
    EXPECT_EQ(copied, c.expected);
  }

  // Eight bytes cannot hold the four floats (16 bytes) asked for below, whatever w's offset is, so
  // the copy must run into the end of the file.
  std::filesystem::resize_file(bundle_ / "weights.bin", 8);
  std::vector<float> copied(4);
  try {
    contents.tensors.at("w").copy(1, 4, copied.data());
    ADD_FAILURE() << "a file cut short was read";
  } catch (const MLError& error) {
    EXPECT_EQ(error.code(), MLError::Code::modelLoadFailed);
    EXPECT_NE(error.localizedDescription().find((bundle_ / "weights.bin").string()),
              std::string::npos)
        << error.localizedDescription();
  }
}

TEST_F(BundleLoaderTest, BundleWithoutWeightsFileLoadsFilledTensors) {
  // Only kind, inputs, outputs and tensors are given, so format, formatVersion, hyper and
  // weights.bin may all be absent when no tensor is stored.
  const json manifest = {{"kind", "k"},
                         {"inputs", json::array()},
                         {"outputs", json::array()},
                         {"tensors", {{"f", {{"shape", {3}}, {"fill", -1.0}}}}}};
  testsupport::writeBundle(bundle_, manifest.dump());
  const BundleContents contents = BundleLoader::load(bundle_);
  EXPECT_EQ(values(contents.tensor("f", {3})), (std::vector<float>(3, -1.0f)));
  // An absent hyper still reads as a JSON object.
  EXPECT_TRUE(contents.hyper.is_object());
}

TEST_F(BundleLoaderTest, CompiledCoreMLBundleIsAnUnsupportedFormat) {
  // The fourth argument replaces the marker file's contents. These bytes are not the CPU marker
  // line, so the error is unsupportedFormat with the exact message below, not a manifest error.
  testsupport::writeBundle(bundle_, "{}", std::nullopt, std::string("\x08\x00\x00\x00pb", 6));
  try {
    BundleLoader::load(bundle_);
    FAIL() << "a foreign bundle was accepted";
  } catch (const MLError& error) {
    EXPECT_EQ(error.code(), MLError::Code::unsupportedFormat);
    EXPECT_EQ(error.localizedDescription(),
              "Unsupported model bundle format: " + bundle_.string() + " (expected a CPU bundle)");
  }
}

// ---- malformed bundles: every case must end in an MLError, never in a crash ----

struct MalformedCase {
  // Also serves as the test name, through the generator passed to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Edits a fresh ValidBundle; cases that supply their own manifest text or marker leave it
  // unchanged.
  std::function<void(ValidBundle&)> mutate;
  std::string expected;  // part of the message
  // Most faults expect modelLoadFailed; only the future format version and the two marker cases
  // expect unsupportedFormat.
  MLError::Code code = MLError::Code::modelLoadFailed;
  // When set, this text is written as model.json in place of the dumped manifest, for text that no
  // json value can produce.
  std::optional<std::string> rawManifest = std::nullopt;
  // Writes no weights.bin at all while the manifest still refers to stored tensors.
  bool dropWeights = false;
  // When set, written as coremldata.bin in place of BundleLoader::markerLine.
  std::optional<std::string> marker = std::nullopt;
};

// json's operator[] creates a missing entry, so a misspelt name here adds a new null tensor
// instead of failing.
json& tensor(ValidBundle& bundle, const char* name) {
  return bundle.manifest["tensors"][name];
}

std::vector<MalformedCase> malformedCases() {
  // 2^40 per dimension: three of them multiply to 2^120 elements, far past int64, so the element
  // count must be checked for overflow rather than left to wrap.
  const int64_t big = int64_t{1} << 40;
  // In OffsetNearInt64Max the offset 9223372036854775744 is 2^63 − 64, a multiple of 64, so only
  // the end offset plus 24 bytes, which overflows int64, can show that it lies past the end.
  // TruncatedWeights cuts the buffer to 70 bytes and expects the report to name b at offset 128.
  return {
      {"TruncatedWeights", [](ValidBundle& b) { b.weights.resize(70); },
       "tensor \"b\" at offset 128 with 6 bytes lies past the end of the file (70 bytes)"},
      {"OffsetPastEnd", [](ValidBundle& b) { tensor(b, "w")["offset"] = 4096; },
       "lies past the end of the file"},
      {"OffsetNearInt64Max",
       [](ValidBundle& b) { tensor(b, "w")["offset"] = int64_t{9223372036854775744}; },
       "lies past the end of the file"},
      {"OffsetBeyondInt64", [](ValidBundle& b) { tensor(b, "w")["offset"] = UINT64_MAX; },
       "\"offset\" is out of range"},
      {"NegativeOffset", [](ValidBundle& b) { tensor(b, "w")["offset"] = -64; },
       "is not a multiple of 64"},
      {"MisalignedOffset", [](ValidBundle& b) { tensor(b, "w")["offset"] = 4; },
       "tensor \"w\" offset 4 is not a multiple of 64"},
      {"FractionalOffset", [](ValidBundle& b) { tensor(b, "w")["offset"] = 64.5; },
       "\"offset\" is not an integer"},
      {"BytesDisagreeWithShape", [](ValidBundle& b) { tensor(b, "w")["bytes"] = 20; },
       "tensor \"w\" has 20 bytes, its shape needs 24"},
      {"OffsetWithoutBytes", [](ValidBundle& b) { tensor(b, "w").erase("bytes"); },
       "has an \"offset\" but no \"bytes\""},
      {"ShapeProductOverflow",
       [big](ValidBundle& b) {
         tensor(b, "w")["shape"] = {big, big, big};
       },
       "tensor \"w\" has too many elements"},
      {"HugeFilledCount",
       [](ValidBundle& b) {
         // Two dimensions of 2^20 make 2^40 filled elements, refused even though no weight bytes
         // are involved.
         tensor(b, "f")["shape"] = {1 << 20, 1 << 20};
       },
       "tensor \"f\" has too many elements"},
      {"NegativeDimension",
       [](ValidBundle& b) {
         // 2 × −2 would give a negative element count.
         tensor(b, "f")["shape"] = {2, -2};
       },
       "tensor \"f\" has a negative size in its shape"},
      {"TooManyDimensions",
       [](ValidBundle& b) {
         // Nine dimensions of size 1 hold only one element, so the refusal comes from the
         // dimension count alone.
         tensor(b, "f")["shape"] = json::array({1, 1, 1, 1, 1, 1, 1, 1, 1});
       },
       "has more than 8 dimensions"},
      {"ShapeNotAList", [](ValidBundle& b) { tensor(b, "f")["shape"] = "2x2"; },
       "tensor \"f\" \"shape\" is not an array"},
      {"MissingShape", [](ValidBundle& b) { tensor(b, "f").erase("shape"); },
       "tensor \"f\" has no \"shape\""},
      {"WrongDtype", [](ValidBundle& b) { tensor(b, "w")["dtype"] = "int8"; },
       "tensor \"w\" has the unsupported dtype \"int8\""},
      {"DtypeNotAString", [](ValidBundle& b) { tensor(b, "w")["dtype"] = 4; },
       "\"dtype\" is not a string"},
      {"NeitherDataNorFill", [](ValidBundle& b) { tensor(b, "f").erase("fill"); },
       "tensor \"f\" needs either \"offset\" and \"bytes\" or \"fill\""},
      {"BothDataAndFill", [](ValidBundle& b) { tensor(b, "w")["fill"] = 0.0; }, "needs either"},
      {"FillNotANumber", [](ValidBundle& b) { tensor(b, "f")["fill"] = "zero"; },
       "tensor \"f\" \"fill\" is not a number"},
      {"FillBeyondFloat", [](ValidBundle& b) { tensor(b, "f")["fill"] = 1e39; },
       "is out of the float range"},
      {"SparseIndexPastEnd",
       [](ValidBundle& b) {
         // The six elements of a 2×3 shape have indices 0 to 5, so 6 is the first index out of
         // range.
         tensor(b, "s")["entries"] = {{6, 1.0}};
       },
       "tensor \"s\" has the entry index 6 outside its 6 elements"},
      {"SparseNegativeIndex",
       [](ValidBundle& b) {
         tensor(b, "s")["entries"] = {{-1, 1.0}};
       },
       "entry index -1"},
      {"SparseEntryNotAPair",
       [](ValidBundle& b) {
         // An entry of three numbers is refused even though its first two could be read as a pair.
         tensor(b, "s")["entries"] = {{1, 2, 3}};
       },
       "has an entry that is not an [index, value] pair"},
      {"SparseEntriesNotAList", [](ValidBundle& b) { tensor(b, "s")["entries"] = 3; },
       "\"entries\" is not a list"},
      {"TensorNotAnObject", [](ValidBundle& b) { tensor(b, "w") = 5; },
       "tensor \"w\" is not an object"},
      {"TensorsNotAnObject", [](ValidBundle& b) { b.manifest["tensors"] = json::array(); },
       "\"tensors\" is not an object"},
      {"MissingWeightsFile", [](ValidBundle&) {},
       "tensor \"b\" refers to weights.bin, which is missing", MLError::Code::modelLoadFailed,
       std::nullopt, true},
      {"BadJson", [](ValidBundle&) {}, "malformed JSON", MLError::Code::modelLoadFailed,
       std::string("{\"kind\": \"k\", \"inputs\": [")},
      {"DeeplyNested", [](ValidBundle&) {}, "nested deeper than 64 levels",
       MLError::Code::modelLoadFailed,
       "{\"kind\": \"k\", \"hyper\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"EmptyManifest", [](ValidBundle&) {}, "malformed JSON", MLError::Code::modelLoadFailed,
       std::string()},
      {"ManifestNotAnObject", [](ValidBundle&) {}, "the manifest is not a JSON object",
       MLError::Code::modelLoadFailed, std::string("[1, 2]")},
      {"MissingKind", [](ValidBundle& b) { b.manifest.erase("kind"); },
       "the manifest has no \"kind\""},
      {"KindNotAString", [](ValidBundle& b) { b.manifest["kind"] = 3; }, "is not a string"},
      {"EmptyKind", [](ValidBundle& b) { b.manifest["kind"] = ""; }, "\"kind\" is empty"},
      {"WrongFormatName", [](ValidBundle& b) { b.manifest["format"] = "onnx"; },
       "\"format\" is not \"velnor-cpu-bundle\""},
      {"FutureFormatVersion", [](ValidBundle& b) { b.manifest["formatVersion"] = 2; },
       "Unsupported model bundle format version", MLError::Code::unsupportedFormat},
      {"MissingInputs", [](ValidBundle& b) { b.manifest.erase("inputs"); }, "no \"inputs\" list"},
      {"InputsNotAList",
       [](ValidBundle& b) {
         // nlohmann turns this list of key-value pairs into the object {"x": 1}, so inputs becomes
         // an object, not a list.
         b.manifest["inputs"] = {{"x", 1}};
       },
       "\"inputs\" is not a list"},
      {"InputWithoutName", [](ValidBundle& b) { b.manifest["inputs"][0].erase("name"); },
       "has no \"name\""},
      {"InputWithEmptyName", [](ValidBundle& b) { b.manifest["inputs"][0]["name"] = ""; },
       "has an empty name"},
      {"InputWithWrongDataType",
       [](ValidBundle& b) { b.manifest["inputs"][0]["dataType"] = "float8"; },
       "inputs feature \"x\" has an unsupported data type"},
      {"InputWithNegativeSize",
       [](ValidBundle& b) {
         // Feature shapes accept −1 as a free size (x is declared {1, -1}), so only values below
         // −1 count as negative here.
         b.manifest["inputs"][0]["shape"] = {1, -2};
       },
       "inputs feature \"x\" has a negative size in its shape"},
      {"InputWithoutDimensions",
       [](ValidBundle& b) { b.manifest["inputs"][0]["shape"] = json::array(); },
       "inputs feature \"x\" has no dimensions"},
      {"OutputListedTwice",
       [](ValidBundle& b) { b.manifest["outputs"].push_back(b.manifest["outputs"][0]); },
       "outputs feature \"y\" is listed twice"},
      {"HyperNotAnObject", [](ValidBundle& b) { b.manifest["hyper"] = 1; },
       "\"hyper\" is not an object"},
      {"ForeignMarker", [](ValidBundle&) {}, "(expected a CPU bundle)",
       MLError::Code::unsupportedFormat, std::nullopt, false, std::string("VELNOR-CPU-BUNDLE 2\n")},
      {"EmptyMarker", [](ValidBundle&) {}, "(expected a CPU bundle)",
       MLError::Code::unsupportedFormat, std::nullopt, false, std::string()},
  };
}

// Makes googletest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class BundleLoaderMalformedTest : public ::testing::TestWithParam<MalformedCase> {
 protected:
  testsupport::TemporaryDirectory directory_{"bundle-malformed"};
};

TEST_P(BundleLoaderMalformedTest, FailsWithAClearError) {
  const MalformedCase& c = GetParam();
  ValidBundle bundle;
  c.mutate(bundle);
  const auto path = directory_.path() / "Decoder.mlmodelc";
  std::optional<std::vector<uint8_t>> weights;
  // With dropWeights set, weights stays std::nullopt and writeBundle writes no weights file.
  if (!c.dropWeights) weights = bundle.weights;
  testsupport::writeBundle(path, c.rawManifest.value_or(bundle.manifest.dump()), weights,
                           c.marker.value_or(std::string(BundleLoader::markerLine)));
  try {
    BundleLoader::load(path);
    FAIL() << "the bundle was accepted";
  } catch (const MLError& error) {
    EXPECT_EQ(error.code(), c.code);
    EXPECT_NE(error.localizedDescription().find(c.expected), std::string::npos)
        << error.localizedDescription();
    // Every malformed case must name the bundle folder in its message.
    EXPECT_NE(error.localizedDescription().find(path.string()), std::string::npos)
        << error.localizedDescription();
  }
}

// Test names come from MalformedCase::name, so each name must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(BundleLoaderTest, BundleLoaderMalformedTest,
                         ::testing::ValuesIn(malformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An ASSERT inside a void helper returns only from the helper; the caller goes on, and load then
// reports whatever is in the folder.
void makePipe(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

TEST_F(BundleLoaderTest, MissingPiecesOfTheFolderAreReported) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string expected;
  };
  const auto modelJson = bundle_ / "model.json";
  const Case cases[] = {
      {"no folder", [] {}, "Model bundle not found: "},
      {"no marker",
       [&] {
         // The folder exists but holds no marker; remove on a file that is not there just returns
         // false.
         std::filesystem::create_directories(bundle_);
         std::filesystem::remove(bundle_ / "coremldata.bin");
       },
       "Missing coremldata.bin in "},
      {"no manifest",
       [&] {
         // This writes the marker and model.json, and the next line removes the manifest again.
         testsupport::writeBundle(bundle_, "{}");
         std::filesystem::remove(modelJson);
       },
       "model.json: cannot be opened (No such file or directory)"},
      {"manifest is a folder",
       [&] {
         testsupport::writeBundle(bundle_, "{}");
         std::filesystem::remove(modelJson);
         // A directory named model.json passes an existence test, so the loader must check that it
         // is a regular file.
         std::filesystem::create_directory(modelJson);
       },
       "model.json: not a regular file"},
      {"weights is a folder",
       [&] {
         testsupport::writeBundle(bundle_, "{}");
         std::filesystem::create_directory(bundle_ / "weights.bin");
       },
       "weights.bin: not a regular file"},
      // A named pipe would block the open until something writes to it.
      {"weights is a named pipe",
       [&] {
         testsupport::writeBundle(bundle_, "{}");
         makePipe(bundle_ / "weights.bin");
       },
       "weights.bin: not a regular file"},
      {"weights is a link to a named pipe",
       [&] {
         testsupport::writeBundle(bundle_, "{}");
         makePipe(directory_.path() / "pipe");
         // The link itself sits in the bundle folder; the check must follow it to the pipe it
         // points to.
         std::filesystem::create_symlink(directory_.path() / "pipe", bundle_ / "weights.bin");
       },
       "weights.bin: not a regular file"},
      {"manifest is a named pipe",
       [&] {
         testsupport::writeBundle(bundle_, "{}");
         std::filesystem::remove(modelJson);
         makePipe(modelJson);
       },
       "model.json: not a regular file"},
      {"marker is a named pipe",
       [&] {
         testsupport::writeBundle(bundle_, "{}");
         std::filesystem::remove(bundle_ / "coremldata.bin");
         // A marker that is not a regular file is reported as missing, not as non-regular.
         makePipe(bundle_ / "coremldata.bin");
       },
       "Missing coremldata.bin in "},
  };
  for (const Case& c : cases) {
    // Each prepare starts with no bundle folder and no stray pipe, so files from one case cannot
    // leak into the next.
    std::filesystem::remove_all(bundle_);
    std::filesystem::remove(directory_.path() / "pipe");
    c.prepare();
    try {
      BundleLoader::load(bundle_);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::modelLoadFailed) << c.name;
      EXPECT_NE(error.localizedDescription().find(c.expected), std::string::npos)
          << c.name << ": " << error.localizedDescription();
    }
  }
}

// A reader keeps the last of two equal keys; in a bundle any repeated key is refused, at any
// depth, and the error names the manifest.
TEST_F(BundleLoaderTest, RepeatedKeysAnywhereInTheManifestAreRefused) {
  struct Case {
    const char* name;
    std::string from;  // a piece of the valid manifest's text
    std::string to;    // what it becomes
    std::string key;
  };
  // Each replacement inserts a second copy of a key into one object. In the last case the key
  // holds an escaped newline, and the message must show it escaped as \n.
  const Case cases[] = {
      {"top level", R"("kind":"test_kind")", R"("kind":"test_kind","kind":"other_kind")", "kind"},
      {"a tensor named twice", R"("tensors":{)", R"("tensors":{"w":{"shape":[1],"fill":1.0},)",
       "w"},
      {"inside a tensor", R"("fill":0.5)", R"("fill":0.5,"fill":0.25)", "fill"},
      {"inside a feature of a list", R"("name":"n")", R"("name":"n","name":"m")", "name"},
      {"a control character in the key", R"("width":3)", "\"width\":3,\"a\\nb\":1,\"a\\nb\":2",
       "a\\nb"},
  };
  ValidBundle valid;
  // dump() without an indent writes no spaces, which is why the from pieces above contain none.
  const std::string text = valid.manifest.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    std::string edited = text;
    edited.replace(at, c.from.size(), c.to);
    std::filesystem::remove_all(bundle_);
    const std::vector<uint8_t> weights = valid.weights;
    testsupport::writeBundle(bundle_, edited, weights);
    try {
      BundleLoader::load(bundle_);
      ADD_FAILURE() << "accepted";
    } catch (const MLError& error) {
      EXPECT_EQ(error.code(), MLError::Code::modelLoadFailed);
      EXPECT_EQ(error.localizedDescription(),
                "Invalid model bundle file " + (bundle_ / "model.json").string() + ": the key \"" +
                    c.key + "\" appears twice in one object");
    }
  }
  // Equal keys in different objects are no repetition.
  std::filesystem::remove_all(bundle_);
  // The unedited text repeats keys such as name and shape across separate objects and still loads.
  testsupport::writeBundle(bundle_, text, valid.weights);
  EXPECT_NO_THROW(BundleLoader::load(bundle_));
}

TEST_F(BundleLoaderTest, OversizedManifestIsRefusedBeforeParsing) {
  // Two kilobytes of leading whitespace before valid JSON: only a size check made before parsing
  // can refuse this file.
  testsupport::writeBundle(bundle_, std::string(2048, ' ') + "{}");
  BundleLoader::Limits limits;
  // Small enough that this two-kilobyte file exceeds it.
  limits.maxManifestBytes = 1024;
  try {
    BundleLoader::load(bundle_, limits);
    FAIL() << "accepted";
  } catch (const MLError& error) {
    EXPECT_NE(error.localizedDescription().find("larger than 1024 bytes"), std::string::npos);
  }
}

TEST_F(BundleLoaderTest, AllocatedElementsStayWithinTheBundleBudget) {
  ValidBundle valid;
  // The weights are passed as a byte span over the in-memory buffer, so parse needs no file in the
  // bundle folder.
  const BundleLoader::Weights weights{
      .bytes = std::span<const std::byte>(reinterpret_cast<const std::byte*>(valid.weights.data()),
                                          valid.weights.size())};
  BundleLoader::Limits limits;
  limits.maxAllocatedElements = 16;  // b, f, h and s need 3 + 4 + 3 + 6 = 16
  EXPECT_NO_THROW(BundleLoader::parse(bundle_, valid.manifest.dump(), &weights, limits));
  // g adds one filled element, 17 in all, one past the budget.
  valid.manifest["tensors"]["g"] = {{"shape", {1}}, {"fill", 1.0}};
  try {
    BundleLoader::parse(bundle_, valid.manifest.dump(), &weights, limits);
    FAIL() << "accepted";
  } catch (const MLError& error) {
    EXPECT_NE(error.localizedDescription().find("exceeds the bundle's budget"), std::string::npos)
        << error.localizedDescription();
  }
}

}  // namespace
