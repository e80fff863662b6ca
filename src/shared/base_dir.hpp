// The directory of the running executable, where the runtime files (server.crt, icon.ico,
// logo.png) are looked up and nowhere else. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace zuva {

std::filesystem::path base_directory();
std::filesystem::path resource_path(std::string_view file_name);

}  // namespace zuva
