#include "Sources/Dictation/RecordingMarker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Platform/Desktop/Session/RuntimeFolder.h"

namespace murmel {

RecordingMarker RecordingMarker::inRuntimeFolder() {
  std::optional<std::filesystem::path> folder = platform::RuntimeFolder::path();
  if (!folder) return RecordingMarker(std::nullopt);
  return RecordingMarker(*folder / fileName);
}

bool RecordingMarker::exists() const {
  struct stat info {};
  return path_ && ::lstat(path_->c_str(), &info) == 0;
}

void RecordingMarker::create() {
  write({});
}

void RecordingMarker::remove() {
  if (path_) ::unlink(path_->c_str());
}

std::optional<SavedVolume> RecordingMarker::savedVolume() const {
  if (!path_) return std::nullopt;
  // Non-blocking, so that a pipe in the file's place cannot hold the launch.
  int fd = ::open(path_->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  QByteArray content;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    content.resize(maxContentBytes);
    ssize_t count = ::read(fd, content.data(), maxContentBytes);
    content.resize(count > 0 ? count : 0);
  }
  ::close(fd);
  if (content.isEmpty()) return std::nullopt;
  return SavedVolume::decoded(content);
}

void RecordingMarker::save(const SavedVolume& volume) {
  write(volume.encoded());
}

void RecordingMarker::clear() {
  // Only a dictation's own marker is emptied; none is made for it.
  if (exists()) write({});
}

void RecordingMarker::write(const QByteArray& content) {
  if (!path_) return;
  // A new file (mkstemp makes it 0600, never through a link) renamed over the name, which
  // replaces whatever was there, a link included, without following it.
  std::string temporary = path_->string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool written = ::write(fd, content.constData(), content.size()) == content.size();
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_->c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace murmel
