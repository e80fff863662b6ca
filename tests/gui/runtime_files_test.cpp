// icon.ico and logo.png in the base directory (beside this test program).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/gui/lanczos.hpp"
#include "client/gui/logo.hpp"
#include "client/gui/photo.hpp"
#include "client/gui/window_icon.hpp"
#include "gui_test_support.hpp"
#include "ico_builder.hpp"
#include "shared/base_dir.hpp"

namespace zuva {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

RgbaImage pattern_image(int width, int height) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto p = test::pattern(x, y);
      std::copy(p.begin(), p.end(), image.row(y) + x * 4);
    }
  }
  return image;
}

// Packs a pixel the way _NET_WM_ICON holds it, alpha in the top byte, then red, green and blue:
// {1, 2, 3, 255} gives 0xFF010203.
std::uint32_t argb(const test::Pixel& p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[0]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the
// caller can use the file at once. Empty bytes still leave an empty file.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RuntimeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk.call({"toplevel", ".other"});
    // Taken before a test makes any photo of its own, so a later difference is an image left
    // behind.
    images_before = tk.call({"image", "names"});
  }
  void TearDown() override {
    // Removing a file that is not there is no error, so tests that wrote one file or none pass
    // here too. A file left behind would reach the next test, since both names are fixed.
    fs::remove(resource_path("icon.ico"));
    fs::remove(resource_path("logo.png"));
  }

  // A real PNG, written by Tk.
  Bytes png_of(const RgbaImage& image) {
    const fs::path path = resource_path("scratch.png");
    const std::string photo = create_photo(tk, image);
    tk.call({photo, "write", path.string(), "-format", "png"});
    // The photo and the scratch file both go again; a photo left here would upset the comparisons
    // with images_before.
    tk.call({"image", "delete", photo});
    Bytes bytes = read_file(path);
    fs::remove(path);
    return bytes;
  }

  Tk tk;
  std::string images_before;  // Tk's own
};

TEST_F(RuntimeFilesTest, WithoutIconFileNoIconIsSet) {
  set_window_icon(tk, ".");
  EXPECT_TRUE(test::net_wm_icon(tk, ".").empty());
}

TEST_F(RuntimeFilesTest, LargestIconEntryBecomesTheIconOfAnyToplevel) {
  struct Case {
    std::string name;
    std::vector<test::IcoEntry> entries;
    unsigned long side;
  };
  // Larger than its neighbours and placed between them in the list, so taking the first or the
  // last entry would give a side of 16 or 32, not 48.
  test::IcoEntry png{48, 48, png_of(pattern_image(48, 48))};
  const std::vector<Case> cases = {
      {"Bitmap", {test::bitmap_entry(16, 16, test::pattern)}, 16},
      {"PngBesideBitmaps", {test::bitmap_entry(16, 16, test::pattern), png, test::bitmap_entry(32, 32, test::pattern)}, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(resource_path("icon.ico"), test::ico_file(c.entries));
    for (const std::string window : {".", ".other"}) {
      set_window_icon(tk, window);
      const auto icon = test::net_wm_icon(tk, window);
      // Width and height come before the pixels, which follow row by row: at side 16 that makes
      // 258 values, and (5, 3) is at 2 + 3 * 16 + 5 = 55.
      ASSERT_EQ(icon.size(), 2 + c.side * c.side) << window;
      EXPECT_EQ(icon[0], c.side);
      EXPECT_EQ(icon[1], c.side);
      for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {5, 3}, {static_cast<int>(c.side) - 1, 2}}) {
        EXPECT_EQ(icon[2 + static_cast<std::size_t>(y) * c.side + static_cast<std::size_t>(x)], argb(test::pattern(x, y)))
            << x << "," << y;
      }
    }
  }
  // The photo images that carried the pixels are gone again.
  EXPECT_EQ(tk.call({"image", "names"}), images_before);
}

TEST_F(RuntimeFilesTest, UnusableIconFilesAreIgnored) {
  Bytes lying_png = test::ico_file({test::png_entry(32, 32)});  // a valid header over no image data
  for (const Bytes& file : {Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o', 'n'}, lying_png, Bytes{}}) {
    write_file(resource_path("icon.ico"), file);
    EXPECT_NO_THROW(set_window_icon(tk, "."));
    EXPECT_TRUE(test::net_wm_icon(tk, ".").empty());
  }
  EXPECT_EQ(tk.call({"image", "names"}), images_before);
}

TEST_F(RuntimeFilesTest, LogoIsResizedWithLanczos) {
  const RgbaImage original = pattern_image(50, 30);
  write_file(resource_path("logo.png"), png_of(original));
  // The result is a square whatever the logo's shape: 120 enlarges the 50x30 picture both ways, 40
  // narrows it and makes it taller.
  for (const int side : {120, 40}) {
    SCOPED_TRACE(side);
    const auto photo = load_logo(tk, side);
    ASSERT_TRUE(photo);
    const RgbaImage shown = read_photo(tk, *photo);
    EXPECT_EQ(shown.width, side);
    EXPECT_EQ(shown.height, side);
    // Tk keeps colours exactly only where a pixel is opaque, so compare the opaque ones.
    const RgbaImage expected = lanczos_resize(original, side, side);
    int compared = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); i += 4) {
      if (expected.pixels[i + 3] != 255) continue;
      ++compared;
      ASSERT_EQ(std::vector<std::uint8_t>(shown.pixels.begin() + i, shown.pixels.begin() + i + 4),
                std::vector<std::uint8_t>(expected.pixels.begin() + i, expected.pixels.begin() + i + 4))
          << "pixel " << i / 4;
    }
    // Without this, an expected picture with no opaque pixel would pass with nothing compared.
    EXPECT_GT(compared, 0);
    tk.call({"image", "delete", *photo});
  }
}

TEST_F(RuntimeFilesTest, MissingOrBrokenLogoGivesNoPhoto) {
  // No file is written yet, so this is the missing one; the loop then tries a single byte and a
  // PNG signature with almost nothing after it.
  EXPECT_FALSE(load_logo(tk, 120));
  for (const Bytes& file : {Bytes{'x'}, Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0}}) {
    write_file(resource_path("logo.png"), file);
    EXPECT_FALSE(load_logo(tk, 120));
  }
  EXPECT_EQ(tk.call({"image", "names"}), images_before);
}

}  // namespace
}  // namespace zuva
