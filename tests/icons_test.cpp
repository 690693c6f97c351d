// The committed icons: PNG files of the named sizes, and an icon.ico whose
// entries are 32-bit images of 32, 64, 128 and 256 pixels stored as PNG.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_config.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

std::uint32_t be32(const std::string& d, size_t at) {
  return (std::uint32_t(std::uint8_t(d[at])) << 24) | (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
}
std::uint32_t le(const std::string& d, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(d[at + i]);
  return v;
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Width and height from the PNG's header chunk; 0 when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, kPngSignature) != 0 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  return {be32(png, 16), be32(png, 20)};
}

TEST(Icons, PngFilesHaveTheirSizes) {
  const auto icons = test::source_dir().parent_path() / "icons";
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  for (const Case c : {Case{"32x32.png", 32}, Case{"128x128.png", 128}, Case{"128x128@2x.png", 256}}) {
    EXPECT_EQ(png_size(read_file(icons / c.file)), std::make_pair(c.size, c.size)) << c.file;
  }
  // The window icons are embedded from the same files.
  ASSERT_EQ(window_icon_files().size(), 3u);
  EXPECT_EQ(window_icon_files()[0].data, read_file(icons / "32x32.png"));
}

TEST(Icons, IcoHoldsFourPngEntries) {
  const std::string ico = read_file(test::source_dir().parent_path() / "icons" / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon, not cursor
  ASSERT_EQ(le(ico, 4, 2), 4u);
  const std::uint32_t sizes[] = {32, 64, 128, 256};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry, 1), sizes[i] % 256);  // 0 stands for 256
    EXPECT_EQ(le(ico, entry + 6, 2), 32u);         // bits per pixel
    const std::uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
    ASSERT_LE(std::uint64_t(offset) + length, ico.size());
    EXPECT_EQ(png_size(ico.substr(offset, length)), std::make_pair(sizes[i], sizes[i]));
  }
}

}  // namespace
}  // namespace mokuren
