#include "host/core/Log.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests read the log through Log::Capture; the console only adds noise.
  Valdoran::Log::setConsoleOutput(false);
  return RUN_ALL_TESTS();
}
