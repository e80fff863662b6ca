/*
 * Keeps a temporary folder whose "prefix" subfolder is the Wine prefix named in each command built
 * here. The constructor prepares Wine before creating the folder, and the destructor ends the
 * prefix's programs before deleting it. A client setup unpacks the zip when its install function
 * is called, then returns the command for the unpacked program.
 */
#include "wine_client.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/process.hpp"

namespace zuva::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

WineDesktop::WineDesktop() {
  // The first boot of the prefix template (once per Wine version) takes minutes on a small machine:
  // done here, it counts against no program's start.
  if (run_command({ZUVA_WINE_RUN, "--prepare"}).exit_code != 0) throw std::runtime_error("wine-run --prepare failed");
  std::string pattern = (fs::temp_directory_path() / "zuva-wine-desktop.XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _dir = pattern;
}

WineDesktop::~WineDesktop() {
  run_command({ZUVA_WINE_RUN, "--end", _dir + "/prefix"});
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(_dir, ignored);
}

std::vector<std::string> WineDesktop::command(const std::string& program) const {
  return {ZUVA_WINE_RUN, "--shared", _dir + "/prefix", program};
}

std::vector<std::string> WineDesktop::recorder() const { return command(ZUVA_WINE_RECORDER); }

E2eSetup WineDesktop::client(const std::string& screen) const {
  E2eSetup setup;
  setup.screen = screen;
  // Captures this, so the desktop must outlive the setup and its copies.
  setup.install = [this](const std::string& dir) { return command(install(dir)); };
  setup.slowness = 4;
  return setup;
}

std::string WineDesktop::install(const std::string& dir) {
  if (run_command({"unzip", "-q", ZUVA_WINDOWS_ZIP, "-d", dir}).exit_code != 0) {
    throw std::runtime_error("cannot unpack " ZUVA_WINDOWS_ZIP);
  }
  const fs::path bin = fs::path(dir) / "zuva-remote" / "bin";
  if (!fs::is_regular_file(bin / "zuva-remote.exe")) throw std::runtime_error("no zuva-remote.exe in the zip");
  fs::copy_file(ZUVA_WINE_CLIENT, bin / "zuva-remote-wine.exe");
  // The certificate must already be in dir; copy_file throws if it is missing.
  fs::copy_file(fs::path(dir) / "server.crt", bin / "server.crt");
  return (bin / "zuva-remote-wine.exe").string();
}

}  // namespace zuva::test
