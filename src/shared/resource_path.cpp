#include "shared/base_dir.hpp"

namespace zuva {

std::filesystem::path resource_path(std::string_view file_name) { return base_directory() / file_name; }

}  // namespace zuva
