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

// Tcl and OpenSSL take file names as UTF-8; on Windows the native form is UTF-16, and a name that
// went through the narrow code page would lose every letter outside it.
TEST(BaseDirectory, PathsReachTclAndOpenSslAsUtf8) {
  const fs::path path(u8"Đorđe Šćekić 日本.crt");
  const std::string expected = "\xc4\x90" "or" "\xc4\x91" "e " "\xc5\xa0\xc4\x87" "eki" "\xc4\x87" " "
                               "\xe6\x97\xa5\xe6\x9c\xac" ".crt";
  EXPECT_EQ(utf8_path(path), expected);
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(utf8_path(fs::path("dir") / path), "dir" + separator + expected);
}

}  // namespace
}  // namespace zuva
