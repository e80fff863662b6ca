// The added cost of end-to-end sealing per full 1080p frame, next to the JPEG encode of the same
// frame, in one run: the host encodes and seals, the viewer opens (and decodes, not measured here).
// Also what sealing costs per second of streaming at 30 frames a second, and the key exchange.
// Usage: desktop_seal_bench [fixture-dir]   (default: the source tree's tests/fixtures)
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "client/capture/frame_encoding.hpp"
#include "shared/e2e_channel.hpp"
#include "shared/e2e_keys.hpp"
#include "support/percentile.hpp"
#include "support/process_usage.hpp"
#include "support/rgb_picture.hpp"

namespace {

using zuva::test::percentile;
using zuva::test::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 60;
constexpr double FRAMES_PER_SECOND = 30;

// Reorders 3-byte RGB into the 4-byte pixels the encoder is told to expect. Pixel 1, for example,
// reads bytes 3 to 5 and writes them reversed to bytes 4 to 6; byte 7 keeps the zero the vector
// was filled with.
std::vector<std::uint8_t> bgrx_of(const zuva::test::RgbPicture& picture) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (std::size_t i = 0, n = pixels.size() / 4; i < n; ++i) {
    pixels[i * 4] = picture.pixels[i * 3 + 2];
    pixels[i * 4 + 1] = picture.pixels[i * 3 + 1];
    pixels[i * 4 + 2] = picture.pixels[i * 3];
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string dir = argc > 1 ? argv[1] : ZUVA_FIXTURE_DIR;
    const auto picture = zuva::test::load_picture(dir + "/desktop-1920x1080.png");
    const auto pixels = bgrx_of(picture);
    const zuva::PixelBuffer buffer{pixels.data(), picture.width, picture.height, picture.width * 4,
                                   zuva::PixelLayout::bgrx};

    // The timed span covers generating both key pairs and deriving the keys of both roles, so the
    // figure is the work of two computers done one after the other, with no network in it.
    auto t = Clock::now();
    const zuva::E2eKeyPair viewer_pair, host_pair;
    const auto host_keys = host_pair.session_keys(viewer_pair.public_key(), zuva::E2eRole::host);
    const auto viewer_keys = viewer_pair.session_keys(host_pair.public_key(), zuva::E2eRole::viewer);
    const double exchange = seconds_since(t);
    // Checked after the clock is read and before both results are dereferenced below.
    if (!host_keys || !viewer_keys) throw std::runtime_error("the key exchange failed");
    zuva::E2eChannel host(*host_keys), viewer(*viewer_keys);

    // The encoder and both channels outlive the loop over settings, so 2 x 60 frames pass through
    // the same pair of channels, each opened right after it is sealed.
    zuva::JpegEncoder encoder;
    for (const auto& [name, settings] : {std::pair{"quality 60 4:2:0", zuva::MOVING_JPEG},
                                         std::pair{"quality 92 4:4:4", zuva::REFRESH_JPEG}}) {
      std::vector<double> encode, seal, open;
      std::size_t frame_bytes = 0;
      for (int round = 0; round < ROUNDS; ++round) {
        t = Clock::now();
        const auto jpeg = encoder.encode(buffer, settings);
        encode.push_back(seconds_since(t));
        // Every round encodes the same pixels, so the last round's size stands for the setting.
        frame_bytes = jpeg.size();
        t = Clock::now();
        const std::string sealed = host.seal(zuva::SealedKind::frame, jpeg);
        seal.push_back(seconds_since(t));
        t = Clock::now();
        const auto opened = viewer.open({reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()});
        open.push_back(seconds_since(t));
        // Stands outside the timed span; a failed open ends the whole run, so no figures are
        // printed for that setting.
        if (!std::holds_alternative<zuva::OpenedMessage>(opened)) throw std::runtime_error("an honest frame did not open");
      }
      // Medians keep a few slow rounds from shifting the result; the factor 1000 turns seconds
      // into milliseconds.
      const double e = percentile(encode, 0.5) * 1000, s = percentile(seal, 0.5) * 1000, o = percentile(open, 0.5) * 1000;
      // Milliseconds per frame times frames per second gives busy milliseconds per second, and 10
      // of those are 1 % of a core: 0.5 ms at 30 frames is 15 ms, or 1.5 %. Sealing and opening
      // are added together here, although they fall on different computers.
      std::printf("1920x1080 %s, JPEG %zu KB: encode %.3f ms/frame, seal %.3f ms + open %.3f ms = %.3f ms/frame, "
                  "ratio sealing/encode %.3f; at %.0f frames/s sealing takes %.2f %% of a core (encode %.1f %%)\n",
                  name, frame_bytes / 1024, e, s, o, s + o, (s + o) / e, FRAMES_PER_SECOND,
                  (s + o) * FRAMES_PER_SECOND / 10, e * FRAMES_PER_SECOND / 10);
    }
    std::printf("key exchange (two key pairs, both sides' keys and code): %.3f ms once per session attempt\n",
                exchange * 1000);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "desktop_seal_bench: %s\n", e.what());
    return 1;
  }
}
