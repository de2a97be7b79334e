#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Velnor/Shared/CodedError.h"

namespace velnor {

enum class NemoImportErrorCode {
  unreadableFile,    // the file cannot be opened or read
  malformedFile,     // a layer of the container is broken (tar, zip, pickle, YAML, tokenizer)
  unsupportedModel,  // well formed, but holds something the runtime cannot compute
  writeFailed,       // the imported model cannot be written
  noSpace            // the disk has no room for the imported model (the checkpoint is fine)
};

// Why a .nemo checkpoint cannot be imported. The description is one line that names what was
// refused (a key, a value, a record) so that it can follow "The downloaded model cannot be
// used: " as it stands.
class NemoImportError : public CodedError<NemoImportErrorCode> {
 public:
  static NemoImportError unreadableFile(const std::string& detail);
  static NemoImportError malformedFile(const std::string& detail);
  static NemoImportError unsupportedModel(const std::string& detail);
  static NemoImportError writeFailed(const std::string& detail);
  // "not enough disk space for the model: it needs about <needed> in <folder>, where … are free"
  static NemoImportError noSpace(std::uint64_t needed, const std::filesystem::path& folder);

  // A name or value taken from the file, quoted, its control characters escaped and cut to a
  // readable length, so that it can neither break the line nor flood it.
  static std::string quoted(std::string_view text);

  // What the import needed on the disk (noSpace); 0 otherwise.
  std::uint64_t neededBytes() const { return neededBytes_; }

 private:
  NemoImportError(Code code, const std::string& detail);

  std::uint64_t neededBytes_ = 0;
};

}  // namespace velnor
