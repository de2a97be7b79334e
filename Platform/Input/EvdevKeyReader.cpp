#include "Platform/Input/EvdevKeyReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "Platform/Input/KeyEventDecoder.h"

namespace platform {

namespace {

bool isEventNode(const std::string& name) {
  return name.rfind("event", 0) == 0;
}

}  // namespace

EvdevKeyReader::EvdevKeyReader(MainLoop& loop, DictationKey key, Options options)
    : loop_(loop), key_(std::move(key)), options_(std::move(options)) {
  if (!options_.open) {
    options_.open = [code = key_.code](const std::filesystem::path& node) {
      return openKeyboardReporting(node, code);
    };
  }
}

EvdevKeyReader::~EvdevKeyReader() {
  stop();
}

std::unique_ptr<KeyEventSource> EvdevKeyReader::openNode(const std::string& name) const {
  if (!isEventNode(name)) return nullptr;
  return options_.open(options_.folder / name);
}

KeyReader::Status EvdevKeyReader::start(std::function<void(KeyTransition)> onKey) {
  stop();
  // Watch before listing, so that a keyboard arriving in between is not missed. Permissions are
  // set after a node appears, so a change of attributes is another chance to open it.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0 &&
      ::inotify_add_watch(watch, options_.folder.c_str(),
                          IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    ::close(watch);
    watch = -1;
  }
  Sources sources;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(options_.folder, error)) {
    std::string name = entry.path().filename().string();
    if (auto source = openNode(name)) sources.emplace(name, std::move(source));
  }
  Status status{.devices = sources.size(), .hotplug = watch >= 0};
  if (sources.empty() && watch < 0) return status;

  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  live_ = std::make_shared<bool>(true);
  auto deliver = [target = loop_.postTarget(), live = live_,
                  onKey = std::move(onKey)](KeyTransition transition) {
    target->post([live, onKey, transition] {
      if (*live && onKey) onKey(transition);
    });
  };
  thread_ =
      std::thread(&EvdevKeyReader::run, this, std::move(sources), watch, wake_, std::move(deliver));
  return status;
}

void EvdevKeyReader::stop() {
  if (live_) *live_ = false;
  live_.reset();
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void EvdevKeyReader::run(Sources sources, int watch, int wake,
                         std::function<void(KeyTransition)> deliver) {
  KeyEventDecoder decoder(key_.code);
  auto sink = [&](const input_event& event) {
    if (auto transition = decoder.decode(event)) deliver(*transition);
  };
  for (;;) {
    std::vector<pollfd> waits{{wake, POLLIN, 0}, {watch, POLLIN, 0}};
    std::vector<Sources::iterator> polled;
    for (auto it = sources.begin(); it != sources.end(); ++it) {
      waits.push_back({it->second->fd(), POLLIN, 0});
      polled.push_back(it);
    }
    if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) break;
    if (waits[0].revents != 0) break;
    for (size_t i = 0; i < polled.size(); ++i) {
      short revents = waits[i + 2].revents;
      if (revents == 0) continue;
      bool open = (revents & POLLNVAL) == 0 && polled[i]->second->readReady(sink);
      if (!open || (revents & (POLLERR | POLLHUP)) != 0) sources.erase(polled[i]);
    }
    if (waits[1].revents != 0) followFolderChanges(watch, sources);
  }
  if (watch >= 0) ::close(watch);
}

void EvdevKeyReader::followFolderChanges(int watch, Sources& sources) const {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t count = ::read(watch, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t offset = 0; offset < count;) {
      const auto* change = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
      if (change->len == 0) continue;
      std::string name(change->name);
      if ((change->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        sources.erase(name);
      } else if (!sources.contains(name)) {
        if (auto source = openNode(name)) sources.emplace(name, std::move(source));
      }
    }
  }
}

}  // namespace platform
