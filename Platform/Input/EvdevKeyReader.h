#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Input/DictationKey.h"
#include "Platform/Input/KeyEventSource.h"
#include "Platform/Input/KeyReader.h"
#include "Platform/MainLoop/MainLoop.h"

namespace platform {

// Reads the dictation key from every keyboard device that reports it (libevdev, without grabbing:
// the key still reaches the focused program). One thread of its own waits on the devices and
// on the device folder, so keyboards plugged in or out later are followed; each transition of the
// key is handed to the main loop. Every other event is dropped where it is read.
class EvdevKeyReader final : public KeyReader {
 public:
  // Opens one node of the device folder; nothing when it is not a keyboard with the key.
  using Opener = std::function<std::unique_ptr<KeyEventSource>(const std::filesystem::path&)>;
  struct Options {
    std::filesystem::path folder = "/dev/input";
    Opener open;  // empty: evdev keyboards that report the key
  };

  EvdevKeyReader(MainLoop& loop, DictationKey key, Options options);
  EvdevKeyReader(MainLoop& loop, DictationKey key) : EvdevKeyReader(loop, std::move(key), {}) {}
  ~EvdevKeyReader() override;
  EvdevKeyReader(const EvdevKeyReader&) = delete;
  EvdevKeyReader& operator=(const EvdevKeyReader&) = delete;

  Status start(std::function<void(KeyTransition)> onKey) override;
  void stop() override;

 private:
  using Sources = std::map<std::string, std::unique_ptr<KeyEventSource>>;

  std::unique_ptr<KeyEventSource> openNode(const std::string& name) const;
  void run(Sources sources, int watch, int wake, std::function<void(KeyTransition)> deliver);
  void followFolderChanges(int watch, Sources& sources) const;

  MainLoop& loop_;
  DictationKey key_;
  Options options_;
  std::shared_ptr<bool> live_;  // false once stopped: deliveries still queued are dropped
  int wake_ = -1;               // written to end the thread
  std::thread thread_;
};

}  // namespace platform
