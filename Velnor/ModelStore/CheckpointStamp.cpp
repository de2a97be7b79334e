/*
 * Records and checks what identified a repository folder's checkpoint at its import. `of` takes
 * the size, the modification time in nanoseconds and the inode from stat, which follows links.
 * `write` stores them as a one-line JSON record in the folder's stamp file, and `read` parses that
 * back, giving nothing for any record with a missing or wrongly typed field. `check` joins them:
 * it reads the stamp, stats the file the stamp names (or the usual name when there is no stamp),
 * and sorts the outcome into one of the five states.
 */
#include "Velnor/ModelStore/CheckpointStamp.h"

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Velnor/ModelStore/ModelNames.h"
#include "Velnor/ModelStore/NemoImportError.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

fs::path stampFile(const fs::path& repository) {
  return repository / ModelNames::ASR::checkpointStampFile;
}

// The stamp lies on the user's disk: the name it gives must stay inside the folder.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<CheckpointStamp> CheckpointStamp::of(const fs::path& checkpoint) {
  struct stat status {};
  // A directory, a missing file or a link to either gives nothing, so `check` treats it as no
  // checkpoint.
  if (::stat(checkpoint.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // The modification time is seconds times 1000000000 plus the nanoseconds, so 2 s and 5 ns give
  // 2000000005.
  return CheckpointStamp{
      .file = checkpoint.filename().string(),
      .size = static_cast<std::uintmax_t>(status.st_size),
      .modifiedNanoseconds =
          static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
      .inode = static_cast<std::uint64_t>(status.st_ino)};
}

void CheckpointStamp::write(const fs::path& repository) const {
  const nlohmann::json record = {
      {"file", file}, {"size", size}, {"modified_ns", modifiedNanoseconds}, {"inode", inode}};
  const fs::path path = stampFile(repository);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // With the replace handler, bytes in the name that are not UTF-8 are replaced rather than thrown
  // on, so a failing flush is this method's only error.
  out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  if (!out.flush()) {
    throw NemoImportError::writeFailed("cannot write " + path.string() +
                                       " (the file system refused it)");
  }
}

std::optional<CheckpointStamp> CheckpointStamp::read(const fs::path& repository) {
  std::ifstream in(stampFile(repository), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // Parsing with exceptions off turns malformed text into a discarded value, which is no object
  // and so gives nothing below.
  const auto record = nlohmann::json::parse(text.str(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto file = record.find("file");
  const auto size = record.find("size");
  const auto modified = record.find("modified_ns");
  const auto inode = record.find("inode");
  // Size and inode must be unsigned JSON integers, while the modification time may be signed.
  if (file == record.end() || size == record.end() || modified == record.end() ||
      inode == record.end() || !file->is_string() || !size->is_number_unsigned() ||
      !modified->is_number_integer() || !inode->is_number_unsigned() ||
      !isPlainName(file->get<std::string>())) {
    return std::nullopt;
  }
  return CheckpointStamp{.file = file->get<std::string>(),
                         .size = size->get<std::uintmax_t>(),
                         .modifiedNanoseconds = modified->get<std::int64_t>(),
                         .inode = inode->get<std::uint64_t>()};
}

CheckpointStamp::Check CheckpointStamp::check(const fs::path& repository,
                                              const std::string& usualName) {
  const auto recorded = read(repository);
  // The recorded name is the one checked, so a checkpoint imported under another name is still
  // found.
  const fs::path checkpoint = repository / (recorded ? recorded->file : usualName);
  const auto now = of(checkpoint);
  std::error_code error;
  if (!now) {
    // A stamp without its file means missing, and no stamp means none; the existence check's error
    // is ignored, so a failing check also counts as none.
    return {fs::exists(stampFile(repository), error) ? State::missing : State::none, checkpoint};
  }
  if (!recorded) return {State::unrecorded, checkpoint};
  // All four fields must match for intact, so a copy of the same size laid over the file still
  // differs in its time or inode.
  return {*now == *recorded ? State::intact : State::changed, checkpoint};
}

}  // namespace velnor
