#pragma once
// Fixed-point routines of webrtc-audio-processing. The shared library exports
// these but ships no header for them, so their prototypes live here. The
// normalisation and the saturating add are inline in that library's own
// headers and are therefore written here.
//
// Threads: pure functions of their arguments (the library's own are
// thread-safe); real-time.
#include <cstddef>
#include <cstdint>

extern "C" {
int32_t WebRtcSpl_Sqrt(int32_t value);
int32_t WebRtcSpl_DivW32W16(int32_t num, int16_t den);
int16_t WebRtcSpl_DivW32W16ResW16(int32_t num, int16_t den);
void WebRtcSpl_DownsampleBy2(const int16_t* in, size_t len, int16_t* out, int32_t* filtState);
void WebRtcSpl_UpsampleBy2(const int16_t* in, size_t len, int16_t* out, int32_t* filtState);
// The legacy digital AGC's gain-table computation (32 entries, Q16).
int32_t WebRtcAgc_CalculateGainTable(int32_t* gainTable, int16_t compressionGaindB,
                                     int16_t targetLevelDbfs, uint8_t limiterEnable,
                                     int16_t analogTarget);
}

// Leading redundant sign bits of a (0 for 0).
inline int16_t WebRtcSpl_NormW32(int32_t a) {
    return a == 0 ? 0 : static_cast<int16_t>(__builtin_clrsb(a));
}

// Leading zero bits of a (0 for 0).
inline int16_t WebRtcSpl_NormU32(uint32_t a) {
    return a == 0 ? 0 : static_cast<int16_t>(__builtin_clz(a));
}

inline int16_t WebRtcSpl_AddSatW16(int16_t a, int16_t b) {
    int32_t s = static_cast<int32_t>(a) + static_cast<int32_t>(b);
    if (s > 32767) return 32767;
    if (s < -32768) return -32768;
    return static_cast<int16_t>(s);
}
