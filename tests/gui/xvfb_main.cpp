// Entry point of the GUI test programs: every test runs against a private Xvfb display.
#include <gtest/gtest.h>

#include "support/xvfb.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuva::test::XvfbDisplay xvfb;
  xvfb.make_default();
  return RUN_ALL_TESTS();
}
