/*
 * Reorders samples stored channel after channel into frame order, after checking the arguments and
 * growing the caller's buffer if needed.
 */
#include "capture/CapturePlanarToInterleaved.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/TavErrorCodes.h"

namespace ulmarin {

namespace {
// Input channel c starts at c * frames. With 2 channels of 3 frames, in[4] (channel 1, frame 1)
// lands in out[3].
template <class T>
void Interleave(const T* in, T* out, uint32_t frames, uint32_t channels) {
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i) out[i * channels + c] = in[c * frames + i];
}
}  // namespace

int CaptureConvertPlanarToInterleaved(const void* data, int bytes, const QixWaveFormat* format, void** buffer,
                                      int* bufferSize) {
    if (data == nullptr || format == nullptr || buffer == nullptr || bufferSize == nullptr) {
        return static_cast<int>(TAV_E_POINTER);
    }
    if (bytes < 1 || format->bNonInterleaved == 0 || format->nChannels < 2 || *buffer == data) {
        return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    }
    if (*buffer == nullptr || *bufferSize < bytes) {
        // The old buffer is freed only once the new one exists, so a failed malloc leaves the
        // caller's pointer and size valid.
        void* fresh = std::malloc(static_cast<size_t>(bytes));
        if (fresh == nullptr) return static_cast<int>(TAV_E_POINTER);
        std::free(*buffer);
        *buffer = fresh;
        *bufferSize = bytes;
    }
    const uint32_t bits = format->wBitsPerSample;
    const uint32_t channels = format->nChannels;
    if (bits != 16 && bits != 32) return 0;
    // 1920 bytes of 16-bit stereo give 15360 / 16 / 2 = 480 frames; bytes after the last whole
    // frame are not copied.
    const uint32_t frames = static_cast<uint32_t>(bytes) * 8u / bits / channels;
    if (bits == 16) {
        Interleave(static_cast<const int16_t*>(data), static_cast<int16_t*>(*buffer), frames, channels);
    } else {
        Interleave(static_cast<const uint32_t*>(data), static_cast<uint32_t*>(*buffer), frames, channels);
    }
    return 0;
}

}  // namespace ulmarin
