// Entry point of the session tests: one private Xvfb of two monitors (L at +0+0, R at +1920+0)
// for the whole program.
#include <gtest/gtest.h>

#include "support/xvfb.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuva::test::XvfbDisplay xvfb("3840x1080x24");
  xvfb.add_two_monitors();
  xvfb.make_default();
  return RUN_ALL_TESTS();
}
