// processor_features.h - the vector instructions of the processor the
// engine runs on, asked once. The steps that use them keep a plain form for
// processors without, and give the same values either way.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TARNWICK_X86_FEATURES 1

namespace tarnwick::thorough {

// The processor's features are initialised first, in case these run before
// the run-time library's own constructors (a caller's static initialiser
// reading an image).
inline bool hasSsse3() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
  return has;
}

inline bool hasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}

}  // namespace tarnwick::thorough
#endif
