// Finding a module of image code: beside the file that holds this code, in
// the library's own module directory, in the program's, and in the build
// tree's.
#include "image/module_loading.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace tarnwick {

namespace {

// The directory of the file that holds this code (the program, the library
// or a module), with a trailing slash.
std::string ownDirectory() {
  Dl_info info{};
  std::string path;
  if (::dladdr(reinterpret_cast<void*>(&loadModuleEntry), &info) != 0 && info.dli_fname != nullptr) {
    path = info.dli_fname;
  }
  // The program itself is named as it was started; its real path is known.
  if (path.empty() || path.find('/') == std::string::npos) {
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) path.assign(exe, static_cast<std::size_t>(length));
  }
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

void* loadModuleEntry(const char* moduleName, const char* entryName) {
  const std::string directory = ownDirectory();
  if (directory.empty()) return nullptr;
  // Beside this file (a module in the install's module directory), the
  // library's own module directory, the program's (relative to its
  // directory once installed), and the build tree's.
  for (const char* relative : {"", TARNWICK_MODULES_LIBRARY_DIR "/", TARNWICK_MODULES_FROM_BIN "/",
                               TARNWICK_MODULES_BUILD_DIR "/"}) {
    const std::string candidate = directory + relative + moduleName;
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* entry = ::dlsym(module, entryName)) return entry;
      ::dlclose(module);
    }
  }
  return nullptr;
}

}  // namespace tarnwick
