#include "shared/base_dir.hpp"

#include <system_error>

namespace zuva {

std::filesystem::path base_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path resource_path(std::string_view file_name) { return base_directory() / file_name; }

}  // namespace zuva
