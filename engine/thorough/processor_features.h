// processor_features.h - the vector instructions of the processor the
// engine runs on, asked once. The steps that use them keep a plain form for
// processors without, and give the same values either way.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
// The processor's features can be asked, and vector forms built for them
// function by function; the eight-lane floating-point forms on x86-64 only.
#define TARNWICK_X86_FEATURES 1
#if defined(__x86_64__)
#define TARNWICK_AVX2_FORMS 1
#endif
#endif

namespace tarnwick::thorough {

struct ProcessorFeatures {
  bool ssse3 = false;
  bool avx2 = false;
};

// The features the engine uses: the processor's own. Only tests lower them,
// to compare the plain forms with the vector ones.
inline ProcessorFeatures& processorFeatures() {
  // The processor's features are initialised first, in case this runs
  // before the run-time library's own constructors (a caller's static
  // initialiser reading an image).
  static ProcessorFeatures features = [] {
    ProcessorFeatures own;
#if defined(TARNWICK_X86_FEATURES)
    __builtin_cpu_init();
    own.ssse3 = __builtin_cpu_supports("ssse3");
    own.avx2 = __builtin_cpu_supports("avx2");
#endif
    return own;
  }();
  return features;
}

inline bool hasSsse3() { return processorFeatures().ssse3; }
inline bool hasAvx2() { return processorFeatures().avx2; }

}  // namespace tarnwick::thorough
