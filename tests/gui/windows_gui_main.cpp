// Entry point of the Windows GUI test program, on the display of scripts/windows/wine-run: the
// process is set up for its windows as the client's main does.
#include <gtest/gtest.h>

#include "client/gui/windowing.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuva::prepare_windowing();
  return RUN_ALL_TESTS();
}
