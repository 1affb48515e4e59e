// module_loading.h - finding a module of image code (the Qt code's, the
// GIF, TIFF and WebP loaders') beside the file that holds this code, where the
// install puts it or in the build tree.
// Part of image access: only the code tables' lookups call it.
#pragma once

namespace tarnwick {

// The address of `entryName` in the module file `moduleName`, loaded from the
// first candidate directory that holds one with that entry; nullptr when none
// does.
void* loadModuleEntry(const char* moduleName, const char* entryName);

}  // namespace tarnwick
