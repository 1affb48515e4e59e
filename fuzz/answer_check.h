// answer_check.h - what every decode may answer, checked by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder.h"

namespace tarnwick::fuzzing {

// A ResultText: 13 digits whose EAN check digit agrees, a line feed, 95
// module characters, a line feed.
inline bool isResultText(const std::string& answer) {
  if (answer.size() != kResultTextLength || answer[13] != '\n' || answer.back() != '\n') return false;
  int sum = 0;
  for (int i = 0; i < 13; ++i) {
    if (answer[i] < '0' || answer[i] > '9') return false;
    sum += (answer[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  if (sum % 10 != 0) return false;
  for (std::size_t i = 14; i + 1 < answer.size(); ++i) {
    if (answer[i] != kBarModule && answer[i] != kSpaceModule) return false;
  }
  return true;
}

// Aborts, so that libFuzzer keeps the input, when `answer` is none of the
// answers a decode may give.
inline void requireValidAnswer(const std::string& answer, bool fileMessagesAllowed) {
  if (answer == kTimeout || isResultText(answer)) return;
  if (fileMessagesAllowed && (answer == kFileNotFound || answer == kNotSupportedImageFormat)) return;
  std::fprintf(stderr, "unexpected answer (%zu bytes): %.120s\n", answer.size(), answer.c_str());
  std::abort();
}

}  // namespace tarnwick::fuzzing
