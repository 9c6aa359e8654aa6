#pragma once
// The render thread's pull from a receive channel as the receive drivers
// read it: [size choice][output choice]. Sizes 10, 20 and 40 ms, odd and
// tiny, or none; 16-bit output through a media block, or float output into
// a frame. Checks: the frame has one or two channels; a mono pull writes
// nothing past the samples asked for; with checkFinite, every sample
// written is finite.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "FuzzSupport.h"
#include "channel/AudioFrame.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "foundation/QixAeMediaBlock.h"

namespace qix_fuzz {

// Returns the ms of audio the pull prepared (at least 1).
inline unsigned Pull(ByteReader& in, CQixAePlaybackChannel& rx, ulmarin::AudioFrame& frame, bool checkFinite) {
    constexpr float kUntouched = 1234.5f;  // no decoded sample has this value
    const uint32_t rate = rx.GetMediaType().nSamplesPerSec;
    const uint32_t tenMs = rate / 100;
    const uint8_t size = in.U8();
    const uint8_t out = in.U8();
    unsigned bytes = 2 * tenMs;
    switch (size % 6) {
        case 1: bytes = 4 * tenMs; break;  // 20 ms
        case 2: bytes = 8 * tenMs; break;  // 40 ms
        case 3: bytes = size; break;       // odd and tiny
        case 4: bytes = 0; break;
        default: break;
    }
    rx.PrepareRawData(bytes);
    if (out & 1) {
        unsigned char* data = nullptr;
        CQixAeMediaBlock* block = nullptr;
        rx.GetRawData(data, (out & 2) ? 2 * tenMs : static_cast<unsigned>(out) * 8u, block);
        if (block != nullptr) block->ReleaseReference();
    } else {
        const unsigned samples = (out & 2) ? tenMs : static_cast<unsigned>(out) * 16u;
        // Whatever a mono pull writes past the samples asked for shows (a
        // stereo pull uses the frame's upper half as its split scratch).
        std::fill(std::begin(frame.samples), std::end(frame.samples), kUntouched);
        rx.GetRawData(&frame, samples);
        QIX_FUZZ_CHECK(frame.channels == 1 || frame.channels == 2);
        if (checkFinite) {
            const size_t written = std::min<size_t>(static_cast<size_t>(samples) * frame.channels,
                                                    ulmarin::kAudioFrameCapacity);
            for (size_t i = 0; i < written; ++i) QIX_FUZZ_CHECK(std::isfinite(frame.samples[i]));
        }
        if (frame.channels == 1) {
            for (size_t i = samples; i < ulmarin::kAudioFrameCapacity; ++i) QIX_FUZZ_CHECK(frame.samples[i] == kUntouched);
        }
    }
    return std::max<unsigned>(rate > 0 ? bytes / 2 * 1000 / rate : 0, 1u);
}

}  // namespace qix_fuzz
