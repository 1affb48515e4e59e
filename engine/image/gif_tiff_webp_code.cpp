// Finding the GIF, TIFF and WebP loaders: registered by the program, or
// loaded from their module (see module_loading.h for where it is looked for).
#include "image/gif_tiff_webp_code.h"

#include <atomic>
#include <mutex>

#include "image/module_loading.h"

namespace tarnwick {

namespace {

std::atomic<const GifTiffWebPCode*> registered{nullptr};

}  // namespace

void registerGifTiffWebPCode(const GifTiffWebPCode* code) { registered.store(code); }

const GifTiffWebPCode* gifTiffWebPCode() {
  static std::once_flag once;
  static const GifTiffWebPCode* code = nullptr;
  std::call_once(once, [] {
    code = registered.load();
    if (code != nullptr) return;
    using Entry = const GifTiffWebPCode* (*)();
    if (void* entry = loadModuleEntry(TARNWICK_GIF_TIFF_WEBP_MODULE, "tarnwickGifTiffWebPCode")) {
      code = reinterpret_cast<Entry>(entry)();
    }
  });
  return code;
}

}  // namespace tarnwick
