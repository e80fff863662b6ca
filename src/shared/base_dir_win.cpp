#include "shared/base_dir.hpp"

#include <string>
#include <system_error>

#include <windows.h>

namespace zuva {

std::filesystem::path base_directory() {
  // The path stays UTF-16 (the path's native form), so no character of it is lost to a code page.
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) {
      std::error_code ec;
      return std::filesystem::current_path(ec);
    }
    // A full buffer means the name was cut short: try again with more room.
    if (length < module.size()) {
      module.resize(length);
      return std::filesystem::path(module).parent_path();
    }
    module.resize(module.size() * 2);
  }
}

}  // namespace zuva
