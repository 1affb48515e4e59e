// JPEG through libjpeg-turbo's libjpeg interface, scan line by scan line into
// the 24-bit pixels the engines read: the same library and settings (accurate
// integer inverse DCT, smooth upsampling) as Qt's JPEG reader, so the same
// bytes.
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "jpeg_scans.h"
#include "load_limits.h"
#include "raster_loaders.h"

namespace tarnwick {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

struct JpegRead {
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  std::jmp_buf failure;
  const EncodedInput* input;
  std::uint64_t offset;
  std::int64_t deadlineMs;
  JOCTET* buffer;
};

JpegRead& readOf(j_common_ptr info) { return *static_cast<JpegRead*>(info->client_data); }

void failed(j_common_ptr info) { std::longjmp(readOf(info).failure, 1); }
void quiet(j_common_ptr, int) {}
void noMessage(j_common_ptr) {}

// Called at every row of blocks of every scan while the scans are read, and
// as each output pass begins: the place to stop a file that takes too long
// (the scans were counted before, but a file may differ from what the count
// saw, if it changes meanwhile).
void progressed(j_common_ptr info) {
  JpegRead& read = readOf(info);
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans || monotonicMs() > read.deadlineMs) failed(info);
}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info) {
  JpegRead& read = readOf(reinterpret_cast<j_common_ptr>(info));
  if (monotonicMs() > read.deadlineMs) failed(reinterpret_cast<j_common_ptr>(info));
  std::size_t got = 0;
  if (read.input->bytes != nullptr) {
    // Bytes in memory are read where they are, at once.
    if (read.offset < read.input->size) {
      read.source.next_input_byte = read.input->bytes + read.offset;
      got = static_cast<std::size_t>(read.input->size - read.offset);
    }
  } else {
    got = readEncoded(*read.input, read.offset, read.buffer, kReadBytes);
    read.source.next_input_byte = read.buffer;
  }
  read.offset += got;
  if (got == 0) {
    // The end of the file ends the image, as in libjpeg's own sources.
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    read.source.next_input_byte = kEndOfImage;
    got = 2;
  }
  read.source.bytes_in_buffer = got;
  return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& source = *info->src;
  while (count > static_cast<long>(source.bytes_in_buffer)) {
    count -= static_cast<long>(source.bytes_in_buffer);
    source.bytes_in_buffer = 0;
    fillInput(info);
  }
  source.next_input_byte += count;
  source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termSource(j_decompress_ptr) {}

// The decode proper; no object with a destructor may live here, as a failure
// leaves it by longjmp.
bool decodeJpeg(jpeg_decompress_struct& info, JpegRead& read, PixelBuffer& pixels, std::vector<std::uint8_t>& scratch) {
  if (setjmp(read.failure)) return false;
  jpeg_create_decompress(&info);
  info.client_data = &read;
  info.src = &read.source;
  info.progress = &read.progress;
  jpeg_read_header(&info, TRUE);
  if (!imageSizeAcceptable(info.image_width, info.image_height)) return false;
  // As Qt's reader asks: three components as colour, four as CMYK (Adobe's
  // inverted CMYK, which Qt's reader takes all four-component files for).
  int components = 3;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      components = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      components = 4;
      break;
    default:
      info.out_color_space = JCS_EXT_BGR;
      break;
  }
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  if (!imageSizeAcceptable(width, height) || info.output_components != components) return false;
  try {
    scratch.resize(static_cast<std::size_t>(components == 3 ? 3 : components + 3) * width);
  } catch (...) {
    return false;
  }
  if (!allocatePixels(pixels, width, height, preferredLayout(width, height))) return false;
  const PixelStore& store = pixels.store;
  std::uint8_t* const decoded = scratch.data();
  std::uint8_t* const converted = components == 3 ? scratch.data() : scratch.data() + components * width;
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    if ((y & 63) == 0 && monotonicMs() > read.deadlineMs) return false;
    std::uint8_t* direct = directRow(store, y);
    JSAMPROW row = components == 3 && direct != nullptr ? direct : decoded;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    if (components == 3 && direct != nullptr) continue;
    std::uint8_t* out = direct != nullptr ? direct : converted;
    if (components == 1) {
      for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = decoded[x];
    } else if (components == 4) {
      const std::uint8_t* in = decoded;
      for (int x = 0; x < width; ++x, in += 4, out += 3) {
        const int k = in[3];
        out[0] = static_cast<std::uint8_t>(k * in[2] / 255);
        out[1] = static_cast<std::uint8_t>(k * in[1] / 255);
        out[2] = static_cast<std::uint8_t>(k * in[0] / 255);
      }
    }
    if (direct == nullptr) storeRow(store, y, components == 3 ? decoded : converted);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

bool loadJpeg(const EncodedInput& input, std::int64_t deadlineMs, PixelBuffer& pixels) {
  pixels = PixelBuffer{};
  if (countJpegScans(input, kMaxJpegScans, deadlineMs) > kMaxJpegScans) return false;
  std::vector<JOCTET> buffer;
  std::vector<std::uint8_t> scratch;
  try {
    if (input.bytes == nullptr) buffer.resize(kReadBytes);
  } catch (...) {
    return false;
  }
  JpegRead read{};
  read.input = &input;
  read.deadlineMs = deadlineMs;
  read.buffer = buffer.data();
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&read.errors);
  read.errors.error_exit = failed;
  read.errors.emit_message = quiet;
  read.errors.output_message = noMessage;
  read.source.init_source = initSource;
  read.source.fill_input_buffer = fillInput;
  read.source.skip_input_data = skipInput;
  read.source.resync_to_restart = jpeg_resync_to_restart;
  read.source.term_source = termSource;
  read.progress.progress_monitor = progressed;
  // The error handler needs the read before jpeg_create_decompress sets
  // client_data, so the struct is known to it from the start.
  info.client_data = &read;
  const bool loaded = decodeJpeg(info, read, pixels, scratch);
  jpeg_destroy_decompress(&info);
  if (!loaded) freePixels(pixels);
  return loaded;
}

}  // namespace tarnwick
