#pragma once
// The library is built with hidden visibility; only what carries QIXAE_API
// leaves libAudioEngine.so.
#define QIXAE_API __attribute__((visibility("default")))
#define QIXAE_C_API extern "C" QIXAE_API
