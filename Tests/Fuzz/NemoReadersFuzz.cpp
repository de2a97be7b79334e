// libFuzzer target for the .nemo readers. The first byte picks the layer the rest of the input is
// handed to: 0 the tar, 1 PyTorch's zip, 2 the state dict's pickle, 3 model_config.yaml, 4 the
// SentencePiece model, anything else the whole checkpoint. Each reader takes its input as a
// copy of its own, so that reads past it are caught; refusing the input (NemoImportError) is the
// expected outcome, and any other exception or fault is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Velnor/ModelStore/Nemo/ByteSource.h"
#include "Velnor/ModelStore/Nemo/NemoCheckpoint.h"
#include "Velnor/ModelStore/Nemo/NemoConfig.h"
#include "Velnor/ModelStore/Nemo/StateDictPickle.h"
#include "Velnor/ModelStore/Nemo/TarArchive.h"
#include "Velnor/ModelStore/Nemo/TokenizerVocabulary.h"
#include "Velnor/ModelStore/Nemo/TorchZipArchive.h"
#include "Velnor/ModelStore/NemoImportError.h"

using namespace velnor::nemo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const MemoryByteSource source(input);
  try {
    switch (data[0]) {
      case 0: {
        const TarArchive archive = TarArchive::read(source);
        for (const TarMember& member : archive.members()) {
          source.read(member.data.offset, static_cast<size_t>(member.data.size));
        }
        break;
      }
      case 1: {
        const TorchZipArchive archive = TorchZipArchive::read(source, source.whole(), "zip");
        for (const ZipRecord& record : archive.records()) {
          source.read(record.data.offset, static_cast<size_t>(record.data.size));
        }
        break;
      }
      case 2: {
        const PickledStateDict stateDict = StateDictPickle::read(input);
        for (const PickledTensor& tensor : stateDict.tensors) {
          if (tensor.storage >= stateDict.storages.size()) __builtin_trap();
        }
        break;
      }
      case 3:
        NemoConfig::parse(input).summary();
        break;
      case 4:
        TokenizerVocabulary::read(input);
        break;
      default:
        NemoCheckpoint::read(source);
        break;
    }
  } catch (const velnor::NemoImportError&) {
    // Refusing the input is the expected outcome for most inputs.
  }
  return 0;
}
