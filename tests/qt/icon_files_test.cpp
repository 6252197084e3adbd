// The committed icon files are what the window's icon code draws (the build
// installs them without running anything; tools/icons.sh redraws them).
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "res/resources.h"

namespace {

const char kPng[] = TW_SOURCE_DIR "/src/res/tarnwick.png";
const char kIco[] = TW_SOURCE_DIR "/src/res/tarnwick.ico";

// Where img differs from DrawAppIcon(size); transparent pixels match whatever
// colour they carry.
int DifferingPixels(const QImage& image, int size) {
  // In ARGB32 both sides are plain 0xAARRGGBB words, alpha in the top byte, so opaque and
  // translucent pixels can be compared as whole integers.
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  const std::vector<uint32_t> want = DrawAppIcon(size);
  int differ = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The drawn icon is stored row by row: at size 16, pixel (3, 2) is element 2 * 16 + 3 = 35.
      const uint32_t w = want[static_cast<size_t>(y * size + x)];
      const uint32_t got = img.pixel(x, y);
      // The conditional picks the test: where the drawn alpha is 0 only the file's alpha counts,
      // so 0x00FFFFFF matches 0x00000000 but 0x01000000 does not.
      if ((w >> 24) == 0 ? qAlpha(got) != 0 : got != w) ++differ;
    }
  }
  return differ;
}

TEST(IconFiles, PngsAreTheDrawnIconAtTheirSizes) {
  const std::pair<std::string, int> files[] = {
      {kPng, 64},
      {TW_SOURCE_DIR "/src/res/icons/tarnwick-16.png", 16},
      {TW_SOURCE_DIR "/src/res/icons/tarnwick-32.png", 32},
      {TW_SOURCE_DIR "/src/res/icons/tarnwick-48.png", 48},
      {TW_SOURCE_DIR "/src/res/icons/tarnwick-128.png", 128},
      {TW_SOURCE_DIR "/src/res/icons/tarnwick-256.png", 256}};
  for (const auto& [path, size] : files) {
    QImage png;
    ASSERT_TRUE(png.load(QString::fromStdString(path))) << path;
    // This has to stop the test, since DifferingPixels reads size by size pixels without looking
    // at the image's own dimensions.
    ASSERT_EQ(png.size(), QSize(size, size)) << path;
    EXPECT_EQ(DifferingPixels(png, size), 0) << path << ": run tools/icons.sh and commit the files";
  }
}

TEST(IconFiles, IcoHoldsTheDrawnIconAt16And32And48Pixels) {
  QImageReader reader(kIco);
  ASSERT_TRUE(reader.canRead()) << kIco << ": " << reader.errorString().toStdString();
  std::map<int, QImage> bySize;
  do {
    const QImage img = reader.read();
    ASSERT_FALSE(img.isNull()) << reader.errorString().toStdString();
    ASSERT_EQ(img.width(), img.height());
    // Keyed by width, so the order of the images inside the file does not matter.
    bySize[img.width()] = img;
  } while (reader.jumpToNextImage());
  // Three distinct widths here, and each of 16, 32 and 48 found below, leave no room for a further
  // size.
  ASSERT_EQ(bySize.size(), 3u);
  for (int size : {16, 32, 48}) {
    ASSERT_EQ(bySize.count(size), 1u) << size;
    EXPECT_EQ(DifferingPixels(bySize[size], size), 0) << size << " px; run tools/icons.sh";
  }
}

}  // namespace
