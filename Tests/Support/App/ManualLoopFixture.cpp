#include "Tests/Support/App/ManualLoopFixture.h"
