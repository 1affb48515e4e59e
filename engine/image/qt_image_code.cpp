// Finding the image code that needs Qt: registered by the program, or
// loaded from its module beside this code's own file, in the build tree or
// where the install puts it.
#include "image/qt_image_code.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace tarnwick {

namespace {

std::atomic<const QtImageCode*> registered{nullptr};
std::atomic<bool> quiet{false};

// The directory of the file that holds this code (the program, the library
// or a module), with a trailing slash.
std::string ownDirectory() {
  Dl_info info{};
  std::string path;
  if (::dladdr(reinterpret_cast<void*>(&qtImageCode), &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
  // The program itself is named as it was started; its real path is known.
  if (path.empty() || path.find('/') == std::string::npos) {
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) path.assign(exe, static_cast<std::size_t>(length));
  }
  return path.substr(0, path.rfind('/') + 1);
}

const QtImageCode* loadModule() {
  const std::string directory = ownDirectory();
  if (directory.empty()) return nullptr;
  // Beside this file (a module in the install's module directory), the
  // library's own module directory, the program's (relative to its
  // directory once installed), and the build tree's.
  for (const char* relative : {"", TARNWICK_QT_IMAGES_LIBRARY_DIR "/", TARNWICK_QT_IMAGES_FROM_BIN "/",
                               TARNWICK_QT_IMAGES_BUILD_DIR "/"}) {
    const std::string candidate = directory + relative + TARNWICK_QT_IMAGES_MODULE;
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      using Entry = const QtImageCode* (*)();
      if (void* entry = ::dlsym(module, "tarnwickQtImageCode")) return reinterpret_cast<Entry>(entry)();
      ::dlclose(module);
    }
  }
  return nullptr;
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
