// The directory of the running executable, where the runtime files (server.crt, icon.ico,
// logo.png) are looked up and nowhere else. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zuva {

std::filesystem::path base_directory();
std::filesystem::path resource_path(std::string_view file_name);
// The path as UTF-8, as Tcl and OpenSSL take file names on every platform (on Windows the native
// form is UTF-16, and the narrow one a lossy code page).
std::string utf8_path(const std::filesystem::path& path);

}  // namespace zuva
