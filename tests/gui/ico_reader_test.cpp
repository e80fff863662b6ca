/*
 * Feeds read_ico with icon files assembled in memory and checks which entry it picks and what it
 * returns: decoded RGBA for a bitmap, the unchanged bytes for a PNG. Every input passes through
 * read_guarded, so each test also checks that the reader stays within the file. Besides
 * well-formed files there are all truncations of one file and files with single fields patched to
 * false values. The patches depend on the byte layout that ico_file and bitmap_entry write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "client/gui/ico_reader.hpp"
#include "ico_builder.hpp"

namespace zuva {
namespace {

using test::IcoEntry;
using Bytes = std::vector<std::uint8_t>;

// The bytes placed right before an unreadable page, so that reading even one byte past the end
// crashes the test instead of passing unnoticed.
class GuardedBuffer {
 public:
  // With pages of 4096 bytes, 100 bytes take one data page and one guard page and start at offset
  // 3996, so the byte after the last one is the guard's first. Empty input gets the guard page
  // alone, and its span points there.
  explicit GuardedBuffer(const Bytes& bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_pages = (bytes.size() + page - 1) / page;
    _length = (data_pages + 1) * page;
    _base = static_cast<std::uint8_t*>(mmap(nullptr, _length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (_base == MAP_FAILED) throw std::runtime_error("mmap failed");
    mprotect(_base + data_pages * page, page, PROT_NONE);
    _data = _base + data_pages * page - bytes.size();
    if (!bytes.empty()) std::memcpy(_data, bytes.data(), bytes.size());
    _size = bytes.size();
  }
  ~GuardedBuffer() { munmap(_base, _length); }
  std::span<const std::uint8_t> span() const { return {_data, _size}; }

 private:
  std::uint8_t* _base = nullptr;
  std::uint8_t* _data = nullptr;
  std::size_t _length = 0, _size = 0;
};

// The buffer is a temporary, unmapped at the end of this statement, so the image must own its
// bytes; a view into the input would crash the caller.
std::optional<IcoImage> read_guarded(const Bytes& file) { return read_ico(GuardedBuffer(file).span()); }

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(IcoReader, BitmapEntryIsDecodedTopDownAsRgba) {
  const auto image = read_guarded(test::ico_file({test::bitmap_entry(3, 2, test::pattern)}));
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->png.empty());
  ASSERT_EQ(image->width, 3);
  ASSERT_EQ(image->height, 2);
  // The builder stores the bottom row first and each pixel as blue, green, red, alpha, so a match
  // needs both the flip and the swap.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const auto expected = test::pattern(x, y);
      const std::uint8_t* p = image->bitmap.row(y) + x * 4;
      EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), std::vector<std::uint8_t>(expected.begin(), expected.end()))
          << x << "," << y;
    }
  }
}

TEST(IcoReader, BitmapWithoutAlphaTakesTransparencyFromItsMask) {
  // Alpha bytes all zero: the 1-bit mask says which pixels are transparent (here x == 1).
  const auto opaque_colour = [](int, int) { return std::array<std::uint8_t, 4>{10, 20, 30, 0}; };
  const auto image = read_guarded(test::ico_file({test::bitmap_entry(3, 2, opaque_colour, [](int x, int) { return x == 1; })}));
  ASSERT_TRUE(image);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image->bitmap.row(y)[x * 4 + 3], x == 1 ? 0 : 255) << x << "," << y;
  }
  EXPECT_EQ(image->bitmap.row(0)[0], 10);
}

TEST(IcoReader, LargestEntryIsChosenWhateverItsKindOrPlace) {
  struct Case {
    std::string name;
    std::vector<IcoEntry> entries;
    int side;
    bool png;
  };
  // The largest entry stands in the middle, last and first, so its position cannot explain the
  // choice.
  const std::vector<Case> cases = {
      {"PngLargest", {test::bitmap_entry(16, 16, test::pattern), test::png_entry(48, 48), test::bitmap_entry(32, 32, test::pattern)}, 48, true},
      {"BitmapLargest", {test::png_entry(24, 24), test::bitmap_entry(64, 64, test::pattern)}, 64, false},
      {"LargestFirst", {test::bitmap_entry(40, 40, test::pattern), test::bitmap_entry(20, 20, test::pattern)}, 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = read_guarded(test::ico_file(c.entries));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.side);
    EXPECT_EQ(image->height, c.side);
    EXPECT_EQ(!image->png.empty(), c.png);
  }
}

TEST(IcoReader, PngEntryComesBackByteForByte) {
  const IcoEntry entry = test::png_entry(48, 32);
  const auto image = read_guarded(test::ico_file({entry}));
  ASSERT_TRUE(image);
  // png_entry holds no picture data, so this passes only if the reader hands the bytes on without
  // decoding them.
  EXPECT_EQ(image->png, entry.data);
  EXPECT_EQ(image->width, 48);
  EXPECT_EQ(image->height, 32);
}

TEST(IcoReader, EveryTruncationStaysInBounds) {
  const std::vector<IcoEntry> entries = {test::bitmap_entry(16, 16, test::pattern), test::png_entry(32, 32),
                                         test::bitmap_entry(24, 24, test::pattern)};
  const Bytes file = test::ico_file(entries);
  ASSERT_TRUE(read_guarded(file));
  // The directory takes 54 bytes, and the entries end at 1182, 1227 and 3667. Lengths below 1182
  // give no image, 1182 to 1226 give the 16 wide bitmap, and from 1227 on the answer stays the PNG
  // of 32, since the last entry is only 24 wide.
  for (std::size_t length = 0; length <= file.size(); ++length) {
    // The answer is the largest entry that the cut leaves whole, directory record included.
    int expected = 0;
    std::size_t offset = 6 + 16 * entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      offset += entries[i].data.size();
      if (6 + 16 * (i + 1) <= length && offset <= length) expected = std::max(expected, static_cast<int>(entries[i].width));
    }
    const auto image = read_guarded(Bytes(file.begin(), file.begin() + static_cast<long>(length)));
    EXPECT_EQ(image ? image->width : 0, expected) << "length " << length;
  }
}

struct LyingCase {
  std::string name;
  std::function<void(Bytes&)> lie;  // applied to a file of one 8x8 bitmap entry
};

class IcoReaderLies : public ::testing::TestWithParam<LyingCase> {};

// Offsets into a one-entry file: the directory entry starts at 6, the bitmap's header at 22.
constexpr std::size_t ENTRY = 6, HEADER = 22;

TEST_P(IcoReaderLies, YieldNoImage) {
  Bytes file = test::ico_file({test::bitmap_entry(8, 8, test::pattern)});
  // The honest file must be readable, or the refusal below would say nothing about the lie.
  ASSERT_TRUE(read_guarded(file));
  GetParam().lie(file);
  EXPECT_FALSE(read_guarded(file));
}

// The honest file has 350 bytes, 328 of them the entry. In OffsetAndSizeOverflow, 0xffffffe0 +
// 0x40 wraps to 0x20 in 32 bits, which looks like an end inside the file. The bitmap's height
// field counts colour and mask rows together, so 1 halves to no rows, and 64 by 128 means 64 rows
// of 256 bytes, 16384 in all. An entry of 39 bytes is one short of the 40-byte header.
INSTANTIATE_TEST_SUITE_P(
    Headers, IcoReaderLies,
    ::testing::Values(
        LyingCase{"NotAnIcon", [](Bytes& f) { f[2] = 2; }},
        LyingCase{"ManyEntriesInAShortFile", [](Bytes& f) { f[4] = 0xff, f[5] = 0xff, put32(f, ENTRY + 12, 0xffff); }},
        LyingCase{"EntryPastTheEnd", [](Bytes& f) { put32(f, ENTRY + 12, static_cast<std::uint32_t>(f.size())); }},
        LyingCase{"SizePastTheEnd", [](Bytes& f) { put32(f, ENTRY + 8, static_cast<std::uint32_t>(f.size())); }},
        LyingCase{"OffsetAndSizeOverflow", [](Bytes& f) { put32(f, ENTRY + 8, 0x40), put32(f, ENTRY + 12, 0xffffffe0); }},
        LyingCase{"HeaderSizeBeyondEntry", [](Bytes& f) { put32(f, HEADER, 0xffffffff); }},
        LyingCase{"HeaderSizeTooSmall", [](Bytes& f) { put32(f, HEADER, 12); }},
        LyingCase{"HugeWidth", [](Bytes& f) { put32(f, HEADER + 4, 0x7fffffff); }},
        LyingCase{"NegativeWidth", [](Bytes& f) { put32(f, HEADER + 4, 0xfffffff8); }},
        LyingCase{"MorePixelsThanData", [](Bytes& f) { put32(f, HEADER + 4, 64), put32(f, HEADER + 8, 128); }},
        LyingCase{"ZeroHeight", [](Bytes& f) { put32(f, HEADER + 8, 1); }},
        LyingCase{"NegativeHeight", [](Bytes& f) { put32(f, HEADER + 8, 0xfffffff0); }},
        LyingCase{"PalettedBitmap", [](Bytes& f) { f[HEADER + 14] = 8; }},
        LyingCase{"CompressedBitmap", [](Bytes& f) { put32(f, HEADER + 16, 3); }},
        LyingCase{"EntryCutBelowItsHeader", [](Bytes& f) { put32(f, ENTRY + 8, 39); }}),
    [](const auto& info) { return info.param.name; });

TEST(IcoReader, LyingPngHeadersAreSkipped) {
  struct Case {
    std::string name;
    std::uint32_t width, height;
  };
  // The directory has one byte per side and stores 0 for 256 and above, so the large sizes stand
  // only in the PNG's own header. 4096 by 4096 is refused for its size alone.
  for (const auto& c : std::vector<Case>{{"ZeroWidth", 0, 16}, {"HugeHeight", 16, 0x7fffffff}, {"TooLarge", 4096, 4096}}) {
    SCOPED_TRACE(c.name);
    // A lying PNG beside a good bitmap: the bitmap is the answer.
    const auto image = read_guarded(test::ico_file({test::png_entry(c.width, c.height), test::bitmap_entry(8, 8, test::pattern)}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 8);
    EXPECT_TRUE(image->png.empty());
  }
}

TEST(IcoReader, EmptyAndTinyInputsYieldNoImage) {
  // Five bytes are one short of the directory's header; six make a complete header that counts no
  // entries.
  for (const Bytes& file : {Bytes{}, Bytes{0}, Bytes{0, 0, 1, 0, 0}, Bytes{0, 0, 1, 0, 0, 0}}) {
    EXPECT_FALSE(read_guarded(file));
  }
}

}  // namespace
}  // namespace zuva
