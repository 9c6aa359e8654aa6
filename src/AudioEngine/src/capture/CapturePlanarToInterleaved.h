#pragma once
// Interleaves planar multi-channel PCM into a caller-owned scratch buffer
// (the capture engine's local-data taps).
//
// Threads: the caller's; allocates only when the buffer is missing or too
// small (then it is replaced by one of `bytes` bytes and *bufferSize updated).
//
// Ownership: *buffer is the caller's (free with std::free).
//
//   void* buf = nullptr; int size = 0;
//   if (CaptureConvertPlanarToInterleaved(data, bytes, &fmt, &buf, &size) == 0) use(buf);
#include "foundation/QixWaveFormat.h"

namespace ulmarin {

// 0; TAV_E_POINTER for a null argument; TAV_E_UNSUPPORTED_VALUE when bytes
// < 1, the format is not planar, has fewer than two channels, or the buffer
// is data itself. 16- and 32-bit samples move; other widths stay untouched.
int CaptureConvertPlanarToInterleaved(const void* data, int bytes, const QixWaveFormat* format, void** buffer,
                                      int* bufferSize);

}  // namespace ulmarin
