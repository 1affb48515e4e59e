// decode_driver.h - helpers of the decode driver that other entry points share.
#pragma once

#include <string>

namespace tarnwick {

// Whether `path` names a regular file that can be opened for reading. Opened
// without blocking, so that a FIFO or a device never holds a decode up.
bool fileCanBeOpened(const std::string& path);

}  // namespace tarnwick
