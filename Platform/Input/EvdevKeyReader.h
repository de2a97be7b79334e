#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Input/DictationKey.h"
#include "Platform/Input/InputPoller.h"
#include "Platform/Input/KeyEventDecoder.h"
#include "Platform/Input/KeyEventSource.h"
#include "Platform/Input/KeyReader.h"
#include "Platform/MainLoop/MainLoop.h"

namespace platform {

// Reads the dictation key from every keyboard device that reports it (libevdev, without grabbing:
// the key still reaches the focused program). The keyboards and the device folder are waited on by
// the input poller's thread, so keyboards plugged in or out later are followed; each transition of
// the key, and each change in the number of keyboards that report it, is handed to the main loop.
// Every other event is dropped where it is read.
class EvdevKeyReader final : public KeyReader {
 public:
  // Opens one node of the device folder; nothing when it is not a keyboard with the key.
  using Opener = std::function<std::unique_ptr<KeyEventSource>(const std::filesystem::path&)>;
  struct Options {
    std::filesystem::path folder = "/dev/input";
    Opener open;  // empty: evdev keyboards that report the key
  };

  EvdevKeyReader(MainLoop& loop, InputPoller& poller, DictationKey key, Options options);
  EvdevKeyReader(MainLoop& loop, InputPoller& poller, DictationKey key)
      : EvdevKeyReader(loop, poller, std::move(key), {}) {}
  ~EvdevKeyReader() override;
  EvdevKeyReader(const EvdevKeyReader&) = delete;
  EvdevKeyReader& operator=(const EvdevKeyReader&) = delete;

  Status start(Handlers handlers) override;
  void stop() override;

 private:
  struct Keyboard {
    std::unique_ptr<KeyEventSource> source;
    InputPoller::Id reading = 0;  // its registration with the poller
  };

  void follow(const std::string& name);
  void forget(const std::string& name);
  bool read(const std::string& name, const KeyEventSource* source, short events);
  void followFolderChanges(const std::vector<InputPoller::FolderChange>& changes);
  void announceDevices();

  MainLoop& loop_;
  InputPoller& poller_;
  DictationKey key_;
  Options options_;
  KeyEventDecoder decoder_;
  std::shared_ptr<bool> live_;  // false once stopped: deliveries still queued are dropped
  // Both set before the first registration of a start.
  std::function<void(KeyTransition)> deliver_;
  std::function<void(size_t)> announce_;
  InputPoller::Id folderWatch_ = 0;

  std::mutex mutex_;  // guards keyboards_, which the poll thread and start() and stop() change
  std::map<std::string, Keyboard> keyboards_;
};

}  // namespace platform
