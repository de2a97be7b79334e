/*
 * Tests InputDeviceAccess, which grants access when the input folder holds a readable event* node
 * or when keyNeedsNoAccess() answers true. hasAccess() only answers. requestAccess() also shows a
 * prompt when there is no access, through the show callback, or on standard error when there is no
 * callback and no reachable session bus. prompt() builds the text for an X11 or Wayland session.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "Platform/Input/InputDeviceAccess.h"
#include "Tests/Support/App/CapturedConsole.h"
#include "Tests/Support/TemporaryDirectory.h"

namespace {

using platform::InputDeviceAccess;

struct Folder {
  testsupport::TemporaryDirectory directory{"murmel-input"};
  // Adds an empty file of the given name, standing for a device node.
  void add(const char* name) {
    ::close(::open((directory.path() / name).c_str(), O_CREAT | O_WRONLY, 0644));
  }
};

TEST(InputDeviceAccessTest, AccessMeansAReadableEventNodeOrAKeyTheXServerShows) {
  struct Case {
    const char* name;
    std::vector<const char*> nodes;
    bool xServerShowsKey;
    bool access;
  };
  // mice and js0 are not event nodes; event4 is, and an empty readable file is enough. The last
  // row has no nodes, yet the X server grab alone gives access.
  const Case cases[] = {
      {"no input devices at all", {}, false, false},
      {"only nodes that are no event devices", {"mice", "js0"}, false, false},
      {"a readable event device", {"mice", "event4"}, false, true},
      {"no devices, but the key is grabbed on X11", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    for (const char* node : c.nodes) folder.add(node);
    std::vector<std::string> prompts;
    InputDeviceAccess access(
        {.folder = folder.directory.path(),
         .keyNeedsNoAccess = [&] { return c.xServerShowsKey; },
         .show =
             [&](const InputDeviceAccess::Prompt& prompt) { prompts.push_back(prompt.title); }});
    EXPECT_EQ(access.hasAccess(), c.access);
    EXPECT_TRUE(prompts.empty());  // asking quietly shows nothing
    // requestAccess() gives the same answer as hasAccess(), and shows exactly one prompt only when
    // that answer is no.
    EXPECT_EQ(access.requestAccess(), c.access);
    EXPECT_EQ(prompts.size(), c.access ? 0u : 1u);
  }
}

TEST(InputDeviceAccessTest, ThePromptSaysInPlainWordsHowToGetAccess) {
  for (auto session : {platform::SessionType::x11, platform::SessionType::wayland}) {
    SCOPED_TRACE(platform::sessionTypeName(session));
    auto prompt = InputDeviceAccess::prompt(session);
    EXPECT_EQ(prompt.title, "murmel needs access to input devices");
    EXPECT_NE(prompt.body.find("\"input\" group"), std::string::npos);
    EXPECT_NE(prompt.body.find("log in again"), std::string::npos);
    // Only a Wayland session needs the devices for every key.
    EXPECT_EQ(prompt.body.find("Wayland session") != std::string::npos,
              session == platform::SessionType::wayland);
  }
}

TEST(InputDeviceAccessTest, WithoutADesktopThePromptGoesToStandardError) {
  // The session bus address points at a socket that does not exist, so no desktop can show the
  // prompt.
  testsupport::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  testsupport::CapturedConsole console;
  Folder folder;
  // An empty folder, an empty keyNeedsNoAccess and no show callback: there is no access and
  // nothing to show the prompt through.
  InputDeviceAccess access({.folder = folder.directory.path(), .keyNeedsNoAccess = {}, .show = {}});
  EXPECT_FALSE(access.requestAccess());
  auto prompt = InputDeviceAccess::prompt();
  // The prompt comes out as one standard-error line: a warning sign, then the title, a colon and
  // the body.
  EXPECT_EQ(console.errLines(),
            (std::vector<std::string>{"⚠️  " + prompt.title + ": " + prompt.body}));
}

}  // namespace
