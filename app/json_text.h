// json_text.h - JSON string literals for arbitrary bytes, such as Linux paths.
#pragma once

#include <string>

namespace tarnwick::scan {

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF.
bool isValidUtf8(const std::string& bytes);

// `bytes` as a JSON string literal, quotes included: '"' and '\' escaped,
// control characters as \n, \t, ... or \u00XX, valid UTF-8 copied as it is,
// and every byte that is not part of valid UTF-8 replaced by U+FFFD, so the
// literal is valid JSON and valid UTF-8 for any input.
std::string jsonString(const std::string& bytes);

// Standard base64 (RFC 4648, with '=' padding) of `bytes`.
std::string base64(const std::string& bytes);

}  // namespace tarnwick::scan
