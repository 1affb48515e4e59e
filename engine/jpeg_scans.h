// jpeg_scans.h - counts the scans of a JPEG file before it is decoded.
// Part of image access: the JPEG loader refuses files with too many.
#pragma once

#include <cstdint>

#include "image/encoded_input.h"

namespace tarnwick {

// Real encoders write at most a few dozen scans (libjpeg's progressive
// script: 10 for colour, 6 for grey); 500 is the limit libjpeg-turbo's
// authors suggest against files that repeat cheap scans over a large image,
// each of which costs a pass over every block.
inline constexpr int kMaxJpegScans = 500;

// Whether the first bytes (at least 3) start a JPEG stream.
bool looksLikeJpeg(const unsigned char* head, long size);

// The start-of-scan markers of the first image in the JPEG file `input`,
// counted up to `limit` + 1 (the count stops there), as a decoder meets them:
// marker segments skipped by their length, entropy-coded data up to the next
// marker other than a restart, the count ending at the end-of-image marker or
// the end of the file. Gives up (returning limit + 1) once monotonicMs()
// passes `deadlineMs`.
int countJpegScans(const EncodedInput& input, int limit, std::int64_t deadlineMs);

}  // namespace tarnwick
