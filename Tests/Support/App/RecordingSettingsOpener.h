#pragma once

#include <vector>

#include "Platform/Desktop/Opening/SettingsOpener.h"

namespace testsupport {

// Notes every pane it is asked to open; whether a desktop settings program "exists" is set by
// the test.
class RecordingSettingsOpener final : public platform::SettingsOpener {
 public:
  bool open(platform::SettingsPane pane) override {
    opened.push_back(pane);
    return opens;
  }

  bool opens = true;
  std::vector<platform::SettingsPane> opened;
};

}  // namespace testsupport
