#pragma once
// The watermark encoder of one playback stream: it walks the repeating
// sync-and-symbol chip sequence (16,000 chips/s), shapes each 2.5 ms step of
// the chip signal's spectrum under the masking threshold of the audio and
// adds it, times a level, to the audio delayed by 360 samples at 48 kHz
// (a 16 kHz stream is interpolated to 48 kHz and back: 163 samples).
//
// Threads:
//  1. Create, SetId and the destructor run off the real-time thread; SetId
//     builds the payload and the sequence tables (several ms) on its caller's
//     thread and hands them over through an atomic pointer, so it may run
//     while another thread processes. SetId calls are serialised inside.
//  2. Process and SetLevel may run on the render thread: no allocation, no
//     lock. Process for one encoder comes from one thread at a time, channel
//     0 first in each 10 ms period (channel 0 advances the sequence and
//     adopts a new mark at its frame start).
//  3. The destructor must not overlap Process.
// Ownership: Create returns an object the caller deletes (Destroy).
//
//   wm::Encoder* e = wm::Encoder::Create(0, 48000, 2, org, 128);
//   e->SetId(id, 30, extra);                   // control thread
//   e->Process(0, left, left); e->Process(1, right, right);   // each 10 ms
//   wm::Encoder::Destroy(e);
#include <atomic>
#include <cstdint>
#include <mutex>

#include "watermark/WmMasking.h"
#include "watermark/WmPayload.h"
#include "watermark/WmSequence.h"
#include "watermark/WmStft.h"

namespace wm {

struct MarkTables {
    MarkPayload payload;
    uint32_t sync[kSyncWords];
    uint32_t codes[kSymbolValues * kCodeWords];
    MarkTables* nextRetired;
};

class Encoder {
public:
    // rate: 16000 or 48000 Hz; channels: 1 or more; orgBits: 0..128 (bits of
    // org used, ceil(orgBits / 8) bytes read). Null on a bad argument or when
    // memory is short.
    static Encoder* Create(int mode, int rate, int channels, const uint8_t* org, int orgBits);
    static void Destroy(Encoder* e);

    // id: ceil(bits / 8) bytes, bits 0..30. 0; -3 for bits above 30 (nothing
    // changes); -4 when memory is short (the old mark stays).
    int SetId(const uint8_t* id, uint32_t bits, uint32_t extra);
    // level: 0..1, clamped; NaN counts as 1. Applies from the next frame.
    void SetLevel(float level);
    float Level() const { return level_.load(std::memory_order_relaxed); }
    // in/out: FrameLength() samples, may alias. A channel at or above the
    // channel count copies in to out and changes nothing.
    void Process(uint32_t channel, const float* in, float* out);

    int SampleRate() const { return rate_; }
    int Channels() const { return channels_; }
    int Latency() const { return rate_ == 16000 ? 163 : 360; }
    int FrameLength() const { return rate_ == 16000 ? 160 : 480; }
    uint32_t Seed() const { return seed_; }
    // The position in the 40256-word cycle (render thread).
    uint32_t Position() const { return position_; }
    // The mark built by the last SetId (control thread), null before.
    const MarkTables* LatestMark() const { return latest_; }
    // The mark the render thread embeds (render thread), null before.
    const MarkTables* ActiveMark() const { return active_; }

    ~Encoder();

private:
    struct ChannelArea {
        float audio[840];
        float watermark[840];
        int32_t interpIndex;
        float interpRing[86];  // the last 43 inputs, written twice
        float decimator[608];
    };

    Encoder() = default;
    void AdoptPendingMark();
    void NextChipFrame();
    void EmbedFrame(ChannelArea& ch, const float* in, float* out);
    void FreeRetired();

    int mode_ = 0;
    int rate_ = 48000;
    int channels_ = 0;
    uint32_t seed_ = 0;
    uint32_t orgIdBits_[6] = {};
    ChannelArea* areas_ = nullptr;

    std::atomic<float> level_{1.0f};
    const float gainCeiling_ = 100.0f;
    const float gainFloor_ = 0.17782794f;
    const float gainScale_ = 9999.99f;

    // Render side.
    MarkTables* active_ = nullptr;
    uint32_t position_ = 0;
    int32_t chipIndex_ = 0;
    float chipRing_[86] = {};  // the last 43 chips, written twice
    float chipBuffer_[840] = {};
    Complex chipSpectra_[4][kBins] = {};
    Complex spectrum_[kBins] = {};
    float theta_[kBins] = {};
    float work_[kWorkFloats] = {};
    MaskingScratch masking_ = {};

    // Hand-over between SetId and Process.
    std::atomic<MarkTables*> pending_{nullptr};
    std::atomic<MarkTables*> retired_{nullptr};
    std::mutex setMutex_;
    MarkTables* latest_ = nullptr;  // what the last SetId built (not owned)
    uint8_t idBytes_[4] = {};
    uint32_t idBits_ = 0;
    uint32_t extra_ = 0;
};

}  // namespace wm
