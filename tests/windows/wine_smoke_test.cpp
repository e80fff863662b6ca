// The Windows client, unpacked from its zip, under Wine on an Xvfb of the test's own: it reaches the
// Linux relay over TLS, trusting only the server.crt beside it, gets an ID, asks its user about a
// Linux client's request and, accepted, hosts the session: its first frame shows its screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <regex>

#include <boost/json/serialize.hpp>

#include "e2e_world.hpp"
#include "relay/peers.hpp"
#include "shared/models.hpp"
#include "support/log_file.hpp"
#include "support/test_certificate.hpp"
#include "wine_client.hpp"

namespace zuva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine on a loaded machine starts a program and answers several times slower than a Linux client
// (the prefix template is booted by WineDesktop before).
constexpr auto WINE_STEP = 60s;

struct TempDir {
  std::string path;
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

TEST(WindowsSmoke, ClientUnderWineGetsAnIdOverPinnedTlsAndHostsASession) {
  WineDesktop windows;
  const TempDir temp;
  const std::string& dir = temp.path;
  E2eComputer computer;
  computer.display = std::make_unique<XvfbDisplay>("1280x1024x24");
  computer.desk = std::make_unique<X11Desk>(computer.display->name());
  const auto screen = solid_picture(1280, 1024, {40, 160, 90});
  computer.desk->show_picture(screen, 0, 0);

  const fs::path certificates = make_certificate_dir(dir + "/relay");
  RelayProcess relay({"--cert", (certificates / "server.crt").string(), "--key", (certificates / "server.key").string(),
                      "--refusal-delay", "0"});
  fs::copy_file(certificates / "server.crt", dir + "/server.crt");
  computer.log_path = dir + "/client.log";
  computer.client = std::make_unique<ChildProcess>(
      windows.command(WineDesktop::install(dir)), computer.log_path,
      std::vector<std::string>{"DISPLAY=" + computer.display->name(),
                               "ZUVA_E2E_RELAY_URL=wss://localhost:" + std::to_string(relay.port())});
  const auto id = wait_for_log(computer.log_path, std::regex(R"(Assigned ID: (\d{9}))"), WINE_STEP);
  ASSERT_TRUE(id) << read_file(computer.log_path);

  Peer viewer = join(relay.port(), (certificates / "server.crt").string());
  viewer.send("connect_request", {{"target_id", *id}});
  ASSERT_TRUE(answer_permission(computer, true, WINE_STEP)) << read_file(computer.log_path);
  viewer.expect("session_started");
  // The host's first frame: the whole of its one monitor.
  std::optional<FrameMessage> frame;
  const Deadline deadline(WINE_STEP);
  while (!frame && !deadline.passed()) {
    const auto message = viewer.ws->try_receive(deadline.left());
    if (!message || message->text || message->data.empty() || message->data[0] != FRAME_TAG) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message->data.data());
    frame = FrameMessage::from_bytes({bytes, message->data.size()});
  }
  ASSERT_TRUE(frame) << read_file(computer.log_path);
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 1024);
  EXPECT_TRUE(computer.client->running()) << read_file(computer.log_path);
}

}  // namespace
}  // namespace zuva::test
