// Finding the image code that needs Qt: registered by the program, or
// loaded from its module (see module_loading.h for where it is looked for).
#include "image/qt_image_code.h"

#include <atomic>
#include <mutex>

#include "image/module_loading.h"

namespace tarnwick {

namespace {

std::atomic<const QtImageCode*> registered{nullptr};
std::atomic<bool> quiet{false};

const QtImageCode* loadModule() {
  using Entry = const QtImageCode* (*)();
  void* entry = loadModuleEntry(TARNWICK_QT_IMAGES_MODULE, "tarnwickQtImageCode");
  return entry != nullptr ? reinterpret_cast<Entry>(entry)() : nullptr;
}

}  // namespace

void registerQtImageCode(const QtImageCode* code) { registered.store(code); }

const QtImageCode* qtImageCode() {
  static std::once_flag once;
  static const QtImageCode* code = nullptr;
  std::call_once(once, [] {
    code = registered.load();
    if (code == nullptr) code = loadModule();
    if (code != nullptr && quiet.load()) code->quietMessages();
  });
  return code;
}

void quietQtMessages() {
  quiet.store(true);
  // Code already in use is told at once.
  const QtImageCode* code = registered.load();
  if (code != nullptr) code->quietMessages();
}

}  // namespace tarnwick
