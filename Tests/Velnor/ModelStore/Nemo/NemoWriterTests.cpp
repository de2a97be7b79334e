/*
 * Checks the test-side checkpoint writer against files that torch.save produced. For each fixture
 * .nemo it takes model_weights.ckpt out of the tar, parses its zip and data.pkl with the
 * production readers, rebuilds a TorchStateDict from what they found, and expects the writer to
 * reproduce both the pickle and the whole checkpoint byte for byte. The reader and the writer use
 * separate storage-type enums, joined by writerType. Tensors refer to their storage by index in
 * the reader but by key in the writer.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Tests/Support/NemoWriter.h"
#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/StateDictPickle.h"
#include "Velnor/ModelStore/Nemo/TarArchive.h"
#include "Velnor/ModelStore/Nemo/TorchZipArchive.h"

namespace velnor::nemo {
namespace {

// MURMEL_SOURCE_DIR must expand to a string literal, since it is joined to the path by literal
// concatenation.
const std::string kWriterFixtures = MURMEL_SOURCE_DIR "/Tests/Velnor/ModelStore/Nemo/";

testsupport::TorchStorageType writerType(StorageType type) {
  switch (type) {
    case StorageType::float16:
      return testsupport::TorchStorageType::float16;
    case StorageType::bfloat16:
      return testsupport::TorchStorageType::bfloat16;
    case StorageType::int64:
      return testsupport::TorchStorageType::int64;
    // Every reader type other than the three above maps to float32.
    default:
      return testsupport::TorchStorageType::float32;
  }
}

// The test-side writer is pinned to PyTorch: given what torch.save stored, it writes the same
// model_weights.ckpt, byte for byte (pickle, memo, metadata, zip layout, padding, descriptors,
// ZIP64 end).
TEST(NemoWriterTest, WritesTheCheckpointTorchSaveWrote) {
  for (const char* fixture : {"tiny_biased.nemo", "tiny_unbiased.nemo"}) {
    SCOPED_TRACE(fixture);
    const FileByteSource source(kWriterFixtures + fixture);
    const TarArchive archive = TarArchive::read(source);
    const TarMember* member = archive.find("model_weights.ckpt");
    ASSERT_NE(member, nullptr);
    const std::string original =
        source.read(member->data.offset, static_cast<size_t>(member->data.size));
    const MemoryByteSource weights(original);
    const TorchZipArchive zip = TorchZipArchive::read(weights, weights.whole(), "ckpt");
    const ZipRecord* pickle = zip.find("data.pkl");
    ASSERT_NE(pickle, nullptr);
    const PickledStateDict read = StateDictPickle::read(
        weights.read(pickle->data.offset, static_cast<size_t>(pickle->data.size)));

    testsupport::TorchStateDict rewritten;
    for (const PickledStorage& storage : read.storages) {
      const ZipRecord* record = zip.find("data/" + storage.key);
      ASSERT_NE(record, nullptr);
      // Storage bytes are copied raw from their data/<key> record, so only the pickle and the zip
      // layout come from the writer itself.
      rewritten.storages.push_back(
          {storage.key, writerType(storage.type), storage.elements,
           testsupport::NemoBlob::of(
               weights.read(record->data.offset, static_cast<size_t>(record->data.size)))});
    }
    for (const PickledTensor& tensor : read.tensors) {
      // The reader's storage index is turned into the storage's key, which is what the writer
      // refers to.
      rewritten.tensors.push_back({tensor.name, read.storages[tensor.storage].key,
                                   static_cast<std::int64_t>(tensor.offset), tensor.shape,
                                   tensor.stride});
    }
    EXPECT_EQ(testsupport::torchStateDictPickle(rewritten),
              weights.read(pickle->data.offset, static_cast<size_t>(pickle->data.size)));
    // With only the state dict given, the writer's defaults must match torch.save's whole zip
    // layout.
    EXPECT_EQ(testsupport::torchCheckpoint(rewritten).bytes(), original);
  }
}

}  // namespace
}  // namespace velnor::nemo
