// The Windows client, unpacked from its zip, under Wine on a private Xvfb (scripts/windows/wine-run):
// it reaches the Linux relay over TLS, trusting only the server.crt beside it, gets an ID, and
// refuses a Linux client's request, as a Windows client does until it can be a host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include <boost/json/serialize.hpp>

#include "relay/peers.hpp"
#include "support/log_file.hpp"
#include "support/process.hpp"
#include "support/relay_process.hpp"
#include "support/test_certificate.hpp"

namespace zuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine starts a program in a few seconds once its prefix exists; the first boot of the prefix
// template (made once per Wine version) takes minutes on a small machine.
constexpr auto CLIENT_START = 600s;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zuva-wine-smoke.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

TEST(WindowsSmoke, ClientUnderWineGetsAnIdOverPinnedTlsAndRefusesRequests) {
  TempDir dir;
  const fs::path certificates = make_certificate_dir((dir.path / "relay").string());
  RelayProcess relay({"--cert", (certificates / "server.crt").string(), "--key", (certificates / "server.key").string(),
                      "--refusal-delay", "0"});

  ASSERT_EQ(run_command({"unzip", "-q", ZUVA_WINDOWS_ZIP, "-d", dir.path.string()}).exit_code, 0);
  const fs::path bin = dir.path / "zuva-remote" / "bin";
  ASSERT_TRUE(fs::is_regular_file(bin / "zuva-remote.exe"));
  // The test build of the same client beside it, so that it finds the zip's DLLs and Tcl/Tk's
  // libraries as zuva-remote.exe does; server.crt pins the relay's certificate.
  fs::copy_file(ZUVA_WINDOWS_SMOKE_CLIENT, bin / "zuva-remote-wine-smoke.exe");
  fs::copy_file(certificates / "server.crt", bin / "server.crt");

  const std::string log = (dir.path / "client.log").string();
  ChildProcess client({ZUVA_WINE_RUN, (bin / "zuva-remote-wine-smoke.exe").string()}, log,
                      {"ZUVA_E2E_RELAY_URL=wss://localhost:" + std::to_string(relay.port())});
  const auto id = wait_for_log(log, std::regex(R"(Assigned ID: (\d{9}))"), CLIENT_START);
  ASSERT_TRUE(id) << read_file(log);
  EXPECT_NE(read_file(log).find("Session requests will be refused: screen capture"), std::string::npos)
      << read_file(log);

  Peer viewer = join(relay.port(), (certificates / "server.crt").string());
  viewer.send("connect_request", {{"target_id", *id}});
  // The relay forwards the request, the client answers no, and the asker gets the relay's refusal.
  const auto rejected = viewer.expect("session_rejected");
  EXPECT_TRUE(rejected.contains("message")) << boost::json::serialize(rejected);
  const auto refusal = wait_for_log(log, std::regex("Refused the request of " + viewer.id + ": (.+)"), 30s);
  ASSERT_TRUE(refusal) << read_file(log);
  EXPECT_EQ(*refusal, "screen capture and input injection are not available on Windows yet");
  EXPECT_TRUE(client.running()) << read_file(log);
}

}  // namespace
}  // namespace zuva::test
