// GIF through giflib: the first frame only, line by line into the 24-bit
// pixels the engines read, on the logical screen as Qt's GIF reader laid it
// out (background, transparency over white, the order interlaced lines land
// in), so that the bytes are the ones the Qt path gave.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "load_limits.h"
#include "raster_loaders.h"

namespace tarnwick {

namespace {

constexpr std::uint8_t kWhite[3] = {255, 255, 255};
constexpr std::uint8_t kBlack[3] = {0, 0, 0};

struct GifRead {
  const EncodedInput* input;
  std::uint64_t offset = 0;
  std::int64_t deadlineMs = 0;
};

int readBytes(GifFileType* gif, GifByteType* out, int count) {
  auto* read = static_cast<GifRead*>(gif->UserData);
  if (count <= 0 || monotonicMs() > read->deadlineMs) return 0;
  const std::size_t got = readEncoded(*read->input, read->offset, out, static_cast<std::size_t>(count));
  read->offset += got;
  return static_cast<int>(got);
}

void toBgr(const GifColorType& colour, std::uint8_t* out) {
  out[0] = colour.Blue;
  out[1] = colour.Green;
  out[2] = colour.Red;
}

// The colour of every index of the frame. With a transparent index the
// frame was an image with alpha, its transparent pixels white once painted
// over white; without one, an opaque image in which an index past the
// colour map was white and an image without any map black.
void buildTable(const ColorMapObject* map, int mapSize, int transparent, std::uint8_t (&table)[256][3]) {
  for (int i = 0; i < 256; ++i) {
    const bool past = i >= mapSize;
    if (transparent >= 0) {
      if (i == transparent || past || map == nullptr) {
        std::memcpy(table[i], kWhite, 3);
      } else {
        toBgr(map->Colors[i], table[i]);
      }
    } else if (i > mapSize || (i == mapSize && map != nullptr)) {
      std::memcpy(table[i], kWhite, 3);
    } else if (map == nullptr) {
      std::memcpy(table[i], kBlack, 3);
    } else {
      toBgr(map->Colors[i], table[i]);
    }
  }
}

// Where the lines of a frame land, as Qt's reader placed them: one after
// another, or the four passes of an interlaced frame (every 8th line from
// the top, every 8th from the 4th, every 4th from the 2nd, every 2nd from the
// 1st). `bottom` is the last line of the frame on the screen. A pass that
// runs past it gives way to the next; in a frame too short for the next
// pass to start, the lines go on from where the pass after it would start,
// with the current pass's step, and a frame of two lines or fewer becomes a
// plain one. While the screen shows no transparency, each line of the first
// three passes also stands in for the lines below it that later passes fill.
struct LinePlacement {
  int top = 0;
  int bottom = 0;
  int screenHeight = 0;
  int pass = 0;  // 0: not interlaced, 1-4: the pass
  int y = 0;
  bool offScreen = false;

  static constexpr int kStep[5] = {1, 8, 8, 4, 2};
  static constexpr int kCopies[5] = {0, 7, 3, 1, 0};

  int copiesBelow() const { return pass >= 1 && pass <= 3 ? std::min(kCopies[pass], bottom - y) : 0; }

  void advance() {
    if (offScreen) return;
    y += kStep[pass];
    if (y > bottom) {
      switch (pass) {
        case 1:
          pass = 2;
          y = top + 4;
          if (y > bottom) y = top + 2;
          if (y > bottom) {
            pass = 0;
            y = top + 1;
          }
          break;
        case 2:
          pass = 3;
          y = top + 2;
          if (y > bottom) y = top + 1;
          break;
        case 3:
          pass = 4;
          y = top + 1;
          break;
        default:
          break;
      }
    }
    if (y >= screenHeight) offScreen = true;
  }
};

// The decode proper, from the first image descriptor on.
bool decodeFrame(GifFileType* gif, int transparent, int screenColours, std::int64_t deadlineMs, PixelBuffer& pixels,
                 std::vector<GifPixelType>& line, std::vector<std::uint8_t>& converted, std::vector<char>& written) {
  const GifImageDesc& frame = gif->Image;
  const int left = frame.Left;
  const int top = frame.Top;
  const int frameWidth = frame.Width;
  const int frameHeight = frame.Height;
  // A logical screen of no size takes the frame's.
  const int width = gif->SWidth > 0 ? gif->SWidth : left + frameWidth;
  const int height = gif->SHeight > 0 ? gif->SHeight : top + frameHeight;
  if (!imageSizeAcceptable(width, height)) return false;

  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  const int mapSize = map != nullptr ? map->ColorCount : screenColours;
  std::uint8_t table[256][3];
  buildTable(map, mapSize, transparent, table);

  // What shows where the frame does not: white where there is transparency;
  // for a frame smaller than the screen the background colour of the global
  // map, if there is one; otherwise black.
  const bool fullSize = left == 0 && top == 0 && frameWidth >= width && frameHeight >= height;
  std::uint8_t background[3];
  std::memcpy(background, kBlack, 3);
  if (transparent >= 0) {
    std::memcpy(background, kWhite, 3);
  } else if (!fullSize && gif->SColorMap != nullptr) {
    const int index = gif->SBackGroundColor;
    if (index < gif->SColorMap->ColorCount) {
      toBgr(gif->SColorMap->Colors[index], background);
    } else {
      std::memcpy(background, kWhite, 3);
    }
  }

  const int firstX = std::min(left, width);
  const int endX = std::min(left + frameWidth, width);
  const int visible = endX - firstX;
  try {
    line.resize(static_cast<std::size_t>(std::max(frameWidth, 1)));
    converted.resize(3 * static_cast<std::size_t>(std::max(visible, 1)));
    written.assign(static_cast<std::size_t>(height), 0);
  } catch (...) {
    return false;
  }
  if (!allocatePixels(pixels, width, height, preferredLayout(width, height))) return false;
  const PixelStore& store = pixels.store;
  if (!fullSize) {
    for (int y = 0; y < height; ++y) fillSpan(store, 0, y, background, width);
    written.assign(written.size(), 1);
  }

  LinePlacement place;
  place.top = top;
  place.bottom = std::max(0, std::min(top + frameHeight, height) - 1);
  place.screenHeight = height;
  place.pass = frame.Interlace ? 1 : 0;
  place.y = top;
  place.offScreen = left >= width || top >= height;
  for (int row = 0; row < frameHeight; ++row) {
    if ((row & 63) == 0 && monotonicMs() > deadlineMs) return false;
    if (DGifGetLine(gif, line.data(), frameWidth) == GIF_ERROR) {
      // A frame cut short shows what was decoded, as it did through Qt.
      break;
    }
    if (!place.offScreen && place.y < height && visible > 0) {
      for (int i = 0; i < visible; ++i) {
        std::memcpy(&converted[3 * static_cast<std::size_t>(i)], table[line[firstX - left + i]], 3);
      }
      storeSpan(store, firstX, place.y, converted.data(), visible);
      written[static_cast<std::size_t>(place.y)] = 1;
      if (transparent < 0) {
        const int copies = place.copiesBelow();
        for (int k = 1; k <= copies; ++k) {
          storeSpan(store, firstX, place.y + k, converted.data(), visible);
          written[static_cast<std::size_t>(place.y + k)] = 1;
        }
      }
    }
    place.offScreen = left >= width || place.y >= height;
    place.advance();
  }
  for (int y = 0; y < height; ++y) {
    if (!written[static_cast<std::size_t>(y)]) fillSpan(store, 0, y, background, width);
  }
  return true;
}

}  // namespace

bool loadGif(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  GifRead read{&input, 0, deadlineMs};
  int error = 0;
  GifFileType* gif = DGifOpen(&read, readBytes, &error);
  if (gif == nullptr) return false;
  std::vector<GifPixelType> line;
  std::vector<std::uint8_t> converted;
  std::vector<char> written;
  // The transparent index of the graphic control block last seen before the
  // first image: only that image is read.
  int transparent = -1;
  // The colour count the screen descriptor names, map or not.
  std::uint8_t screenFlags = 0;
  readEncoded(input, 10, &screenFlags, 1);
  const int screenColours = 2 << (screenFlags & 7);
  bool loaded = false;
  for (bool reading = true; reading;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        loaded = DGifGetImageDesc(gif) != GIF_ERROR &&
                 decodeFrame(gif, transparent, screenColours, deadlineMs, pixels, line, converted, written);
        reading = false;
        break;
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
          reading = false;
          break;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
          transparent = (block[1] & 1) != 0 ? block[4] : -1;
        }
        while (block != nullptr && reading) {
          if (monotonicMs() > deadlineMs || DGifGetExtensionNext(gif, &block) == GIF_ERROR) reading = false;
        }
        break;
      }
      default:  // the trailer, or a record no GIF has
        reading = false;
        break;
    }
  }
  DGifCloseFile(gif, &error);
  if (!loaded) freePixels(pixels);
  return loaded;
}

}  // namespace tarnwick
