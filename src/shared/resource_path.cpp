/*
 * Builds paths under the base directory and gives paths as UTF-8 text, copied from char8_t units.
 */
#include "shared/base_dir.hpp"

namespace zuva {

std::filesystem::path resource_path(std::string_view file_name) { return base_directory() / file_name; }

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zuva
