#pragma once

#include <string>
#include <vector>

#include "Platform/Input/InputAccess.h"
#include "Platform/Input/KeyGrab.h"
#include "Platform/Input/KeyReader.h"

namespace testsupport {

// The dictation key's backends in memory: each records its calls in one shared journal, and the
// test plays the key's transitions into whichever is started.

class FakeKeyGrab final : public platform::KeyGrab {
 public:
  explicit FakeKeyGrab(std::vector<std::string>& journal) : journal_(journal) {}

  bool start(Handlers handlers) override;
  void stop() override;
  void reenable() override { journal_.push_back("grab reenable"); }
  std::string failureReason() const override { return "the test refuses the grab"; }
  bool keymapHasKey() const override { return keyInKeymap; }

  bool refuse = false;
  bool keyInKeymap = true;
  bool isStarted() const { return started_; }
  // Hands a transition to the monitor, as the grab's thread would through the main loop.
  void send(platform::KeyTransition transition);
  void disable();

 private:
  std::vector<std::string>& journal_;
  Handlers handlers_;
  bool started_ = false;
};

class FakeKeyReader final : public platform::KeyReader {
 public:
  explicit FakeKeyReader(std::vector<std::string>& journal) : journal_(journal) {}

  Status start(Handlers handlers) override;
  void stop() override;

  Status status{.devices = 1, .hotplug = true};
  bool isStarted() const { return started_; }
  void send(platform::KeyTransition transition);
  // Keyboards with the key were plugged in or out: now there are this many.
  void changeDevices(size_t devices);

 private:
  std::vector<std::string>& journal_;
  Handlers handlers_;
  bool started_ = false;
};

class FakeInputAccess final : public platform::InputAccess {
 public:
  explicit FakeInputAccess(std::vector<std::string>& journal) : journal_(journal) {}

  bool hasAccess() override { return granted; }
  bool requestAccess() override;

  bool granted = false;

 private:
  std::vector<std::string>& journal_;
};

}  // namespace testsupport
