/*
 * Finds the executable's directory through Linux's /proc/self/exe link, or falls back to the
 * working directory.
 */
#include "shared/base_dir.hpp"

#include <system_error>

namespace zuva {

std::filesystem::path base_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace zuva
