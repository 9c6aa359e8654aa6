#pragma once
// The library is built with hidden visibility; only what carries QIXAE_API
// leaves libAudioEngine.so.
//
// Threads and ownership: macros only.
//
//   QIXAE_API void PublicFunction();     // C++ linkage, exported
//   QIXAE_C_API int PublicCFunction();   // extern "C", exported
#define QIXAE_API __attribute__((visibility("default")))
#define QIXAE_C_API extern "C" QIXAE_API
