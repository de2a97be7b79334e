#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Tests/Support/NemoWriter.h"
#include "Tests/Support/TemporaryDirectory.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoBundleWriter.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor::nemo {
namespace {

namespace fs = std::filesystem;
using testsupport::NemoModelSpec;
using testsupport::TorchStateDict;
using testsupport::TorchStorage;

// A checkpoint in memory that counts the bytes read from it.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)), memory_(bytes_) {}
  std::uint64_t size() const override { return memory_.size(); }
  std::string read(std::uint64_t offset, std::size_t count) const override {
    read_ += count;
    return memory_.read(offset, count);
  }
  std::uint64_t bytesRead() const { return read_; }

 private:
  std::string bytes_;
  MemoryByteSource memory_;
  mutable std::uint64_t read_ = 0;
};

// A small model whose decoder holds megabytes: four LSTM matrices of 1 MiB.
NemoModelSpec wideDecoder() {
  NemoModelSpec modelSpec;
  modelSpec.predictionHidden = 256;
  return modelSpec;
}

TorchStorage& storageOf(TorchStateDict& stateDict, const std::string& tensorName) {
  const auto tensor = std::find_if(stateDict.tensors.begin(), stateDict.tensors.end(),
                                   [&](const auto& t) { return t.name == tensorName; });
  const auto storage = std::find_if(stateDict.storages.begin(), stateDict.storages.end(),
                                    [&](const auto& s) { return s.key == tensor->storage; });
  return *storage;
}

// The named tensors view the storage of the first one, one element past its start: none lies on
// a 64-byte boundary, so their bundle is copied. The storages they leave go.
void viewOneStorage(TorchStateDict& stateDict, const std::vector<std::string>& names) {
  TorchStorage& shared = storageOf(stateDict, names.front());
  shared.data = testsupport::NemoBlob::of(std::string(4, '\0') + shared.data.bytes());
  shared.elements += 1;
  const std::string key = shared.key;
  for (auto& tensor : stateDict.tensors) {
    if (std::find(names.begin(), names.end(), tensor.name) == names.end()) continue;
    tensor.storage = key;
    tensor.offset = 1;
  }
  std::erase_if(stateDict.storages, [&](const TorchStorage& storage) {
    return std::none_of(stateDict.tensors.begin(), stateDict.tensors.end(),
                        [&](const auto& tensor) { return tensor.storage == storage.key; });
  });
}

std::string checkpointWith(const NemoModelSpec& modelSpec, const TorchStateDict& stateDict) {
  testsupport::NemoParts parts = testsupport::syntheticNemo(modelSpec);
  parts.weights = testsupport::torchCheckpoint(stateDict);
  return testsupport::nemoArchive(parts).bytes();
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  return names;
}

NemoImportError writeRefused(const NemoCheckpoint& checkpoint, const ByteSource& source,
                             const fs::path& folder) {
  try {
    NemoBundleWriter::write(checkpoint, source, folder, "model.nemo", PaddingBehaviour::current);
  } catch (const NemoImportError& error) {
    return error;
  }
  ADD_FAILURE() << "written";
  return NemoImportError::writeFailed("written");
}

NemoImportError writeRefused(const ByteSource& source, const fs::path& folder) {
  return writeRefused(NemoCheckpoint::read(source), source, folder);
}

// A full disk stops the copy at the write that fails, named with the system's reason, instead of
// reading and copying the rest first.
TEST(NemoBundleWriterTest, AFailingWriteStopsTheCopy) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const NemoModelSpec modelSpec = wideDecoder();
  TorchStateDict stateDict = testsupport::randomNemoStateDict(modelSpec, 5);
  viewOneStorage(stateDict, {"decoder.prediction.dec_rnn.lstm.bias_hh_l1"});
  const CountingSource source(checkpointWith(modelSpec, stateDict));
  testsupport::TemporaryDirectory folder;
  const fs::path weights = folder.path() / "Decoder.mlmodelc" / "weights.bin";
  fs::create_directories(weights.parent_path());
  fs::create_symlink("/dev/full", weights);
  const NemoCheckpoint checkpoint = NemoCheckpoint::read(source);
  const std::uint64_t readByTheCheck = source.bytesRead();

  const NemoImportError error = writeRefused(checkpoint, source, folder.path());

  EXPECT_EQ(error.code(), NemoImportErrorCode::writeFailed);
  EXPECT_NE(
      error.description().find("cannot write " + weights.string() + " (No space left on device)"),
      std::string::npos)
      << error.description();
  // The decoder's four matrices take 4 MiB; the copy ends with the first.
  EXPECT_LT(source.bytesRead() - readByTheCheck, std::uint64_t{2} << 20);
}

// Tensors that view the same weights again and again would make a small file fill the disk:
// refused before anything is written.
TEST(NemoBundleWriterTest, CopiesLargerThanTheFileAreRefusedBeforeWriting) {
  const NemoModelSpec modelSpec = wideDecoder();
  TorchStateDict stateDict = testsupport::randomNemoStateDict(modelSpec, 5);
  viewOneStorage(stateDict, {"decoder.prediction.dec_rnn.lstm.weight_ih_l0",
                             "decoder.prediction.dec_rnn.lstm.weight_hh_l0",
                             "decoder.prediction.dec_rnn.lstm.weight_ih_l1",
                             "decoder.prediction.dec_rnn.lstm.weight_hh_l1"});
  const CountingSource source(checkpointWith(modelSpec, stateDict));
  testsupport::TemporaryDirectory folder;

  const NemoImportError error = writeRefused(source, folder.path());

  EXPECT_EQ(error.code(), NemoImportErrorCode::malformedFile);
  EXPECT_NE(error.description().find("the checkpoint's tensors view the same weights more than "
                                     "once: copying them would read more than the whole file's " +
                                     std::to_string(source.size()) + " bytes"),
            std::string::npos)
      << error.description();
  EXPECT_TRUE(entriesOf(folder.path()).empty());
}

// A strided view is gathered from the stretch of storage it reaches, read at once; one reaching
// further than that is refused, named.
TEST(NemoBundleWriterTest, StridedViewsOverLargeStretchesAreRefused) {
  const NemoModelSpec modelSpec;
  TorchStateDict stateDict = testsupport::randomNemoStateDict(modelSpec, 5);
  const std::int64_t stride = 600000;  // 16 values 2.4 MB apart: 36 MB
  TorchStorage& storage = storageOf(stateDict, "encoder.pre_encode.out.bias");
  storage.elements = static_cast<std::uint64_t>(stride * (modelSpec.modelWidth - 1) + 1);
  storage.data = testsupport::NemoBlob::of(std::string(storage.elements * 4, '\0'));
  for (auto& tensor : stateDict.tensors) {
    if (tensor.name == "encoder.pre_encode.out.bias") tensor.stride = {stride};
  }
  const CountingSource source(checkpointWith(modelSpec, stateDict));
  testsupport::TemporaryDirectory folder;

  const NemoImportError error = writeRefused(source, folder.path());

  EXPECT_EQ(error.code(), NemoImportErrorCode::unsupportedModel);
  EXPECT_NE(error.description().find("encoder.pre_encode.out.bias is a strided view over 36000004 "
                                     "bytes of its storage"),
            std::string::npos)
      << error.description();
  EXPECT_TRUE(entriesOf(folder.path()).empty());
}

}  // namespace
}  // namespace velnor::nemo
