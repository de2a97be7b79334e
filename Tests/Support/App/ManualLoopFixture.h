#pragma once

#include <gtest/gtest.h>

#include "Platform/MainLoop/ManualMainLoop.h"

namespace testsupport {

// A test on the manual clock: `loop` starts at time 0 and moves only when the test advances it.
class ManualLoopTest : public ::testing::Test {
 protected:
  platform::ManualMainLoop loop;
};

}  // namespace testsupport
