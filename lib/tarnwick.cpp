// libtarnwick: the engine behind the public interface of tarnwick.h. Each
// Decoder wraps a DecodeContext of its own; decodeImageFile itself is the
// engine's, exported as it stands.
#include "tarnwick/tarnwick.h"

#include <new>
#include <vector>

#include "decoder.h"

namespace tarnwick {

struct Decoder::State {
  DecodeContext context;
  // Red-green-blue frames are turned into blue-green-red rows here; kept so a
  // stream of frames of one size allocates once.
  std::vector<std::uint8_t> bgrRows;
};

AnswerKind answerKind(const std::string& answer) noexcept {
  if (answer == kFileNotFound) return AnswerKind::FileNotFound;
  if (answer == kNotSupportedImageFormat) return AnswerKind::NotSupportedImageFormat;
  if (answer == kTimeout) return AnswerKind::Timeout;
  return AnswerKind::Read;
}

Decoder::Decoder() : state_(std::make_unique<State>()) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&& other) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept = default;

std::string Decoder::decodeFile(const std::string& path, std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  return decodeImageFileWith(state_->context, path, timeoutMs, DecodeOptions{});
}

std::string Decoder::decodePixels(const std::uint8_t* pixels, std::int32_t width,
                                  std::int32_t height, std::int32_t stride, PixelOrder order,
                                  std::int32_t timeoutMs) {
  if (!state_) state_ = std::make_unique<State>();
  const bool wellFormed = pixels != nullptr && width > 0 && height > 0 &&
                          static_cast<std::int64_t>(stride) >= 3 * static_cast<std::int64_t>(width);
  if (order == PixelOrder::Bgr || !wellFormed) {
    // The engine reads blue-green-red rows in place and rejects malformed ones.
    return decodeBgrRows(state_->context, pixels, width, height, stride, timeoutMs, DecodeOptions{});
  }
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  try {
    state_->bgrRows.resize(rowBytes * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return kNotSupportedImageFormat;
  }
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* out = state_->bgrRows.data() + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      out[x] = in[x + 2];
      out[x + 1] = in[x + 1];
      out[x + 2] = in[x];
    }
  }
  return decodeBgrRows(state_->context, state_->bgrRows.data(), width, height,
                       static_cast<std::int32_t>(rowBytes), timeoutMs, DecodeOptions{});
}

}  // namespace tarnwick
