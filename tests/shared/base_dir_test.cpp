#include <gtest/gtest.h>

#include <filesystem>

#include "shared/base_dir.hpp"

namespace zuva {
namespace {

namespace fs = std::filesystem;

// Restores the working directory the test changed.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : _saved(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDirectory() { fs::current_path(_saved); }

 private:
  fs::path _saved;
};

// The runtime files are looked up beside the program, wherever it was started from.
TEST(BaseDirectory, IsTheDirectoryOfTheRunningProgramWhateverTheWorkingDirectory) {
  const WorkingDirectory elsewhere(fs::temp_directory_path());
  const fs::path base = base_directory();
  EXPECT_TRUE(base.is_absolute()) << base;
  EXPECT_TRUE(fs::is_regular_file(base / ZUVA_TEST_PROGRAM)) << base;
  EXPECT_EQ(resource_path("server.crt"), base / "server.crt");
}

}  // namespace
}  // namespace zuva
