// Entry point of the in-process App tests: a private Xvfb of two monitors for each process, and an
// exit that runs no destructor under the App's still-running network thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/xvfb.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
  }
  auto* xvfb = new zuva::test::XvfbDisplay("3840x1080x24");  // ends with the process (PDEATHSIG)
  xvfb->add_two_monitors();
  xvfb->make_default();
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
