#pragma once
// The watermark embedder the playback channel uses (ulmarin::IWatermarkEncoder
// over the exported Watermark_* functions). The channel sets up its encoder
// from its render thread, and building an encoder (tables, payload, about
// 11 ms) must never run there: EncodeInitialize and EncodeSetMark only fill a
// request into one of kProxies preallocated proxy handles and wake the
// encoder's builder thread, which builds the real encoder and publishes it
// into the proxy. Until then EncodeProcessBlockFP copies in to out; from the
// first channel-0 frame after the publication it embeds.
//
// Threads:
//  1. Construction and destruction: a control thread. The constructor starts
//     the builder thread; the destructor stops it and destroys every encoder
//     still built, so no handle may be used once it runs.
//  2. Parse, EncodeInitialize, EncodeSetMark, EncodeProcessBlockFP,
//     EncodeVersion, EncodeDestroy: any thread, the render thread included.
//     They never allocate, lock, log or build tables; a wake-up is a
//     sem_post. Calls on one handle come from one thread at a time (channel 0
//     first each period), as for the Watermark_* functions.
//  3. The builder thread alone calls Watermark_Encode_Initialize, _Set_Mark
//     and _Destroy.
//  4. The *ForTest hooks: a test thread.
//
// Ownership: a handle is one of the encoder's proxies, the caller's from
// EncodeInitialize to EncodeDestroy; after EncodeDestroy the builder frees the
// real encoder and the proxy can be handed out again. The version text is
// static. EncodeInitialize answers null when every proxy is in use or the
// request is unacceptable (rate not 16000/48000 Hz, channels < 1, org blob
// null or shorter than 20 bytes); an encoder that cannot be built later
// (memory short) leaves its handle passing audio through unmarked.
//
//   ulmarin::WatermarkChannelEncoder enc;                  // control thread
//   void* h = enc.EncodeInitialize(48000, 0, 1, org, 20);   // render thread
//   enc.EncodeSetMark(h, id, 8, 0);
//   enc.EncodeProcessBlockFP(h, frame, frame, 0);           // each 10 ms
//   enc.EncodeDestroy(h);
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "channel/IWatermarkEncoder.h"

namespace ulmarin {

class WatermarkChannelEncoder : public IWatermarkEncoder {
public:
    // Proxy handles, i.e. watermark requests alive at the same time.
    static constexpr int kProxies = 4;

    WatermarkChannelEncoder();
    ~WatermarkChannelEncoder() override;
    WatermarkChannelEncoder(const WatermarkChannelEncoder&) = delete;
    WatermarkChannelEncoder& operator=(const WatermarkChannelEncoder&) = delete;

    // Watermark_Parse: kind 0 or 1 (negative: -3); *size: the blob's room in
    // bytes (negative counts as 0), set to 20 / 8 when too small.
    int Parse(const char* text, int kind, void* blob, int* size) override;
    // rate: 16000 or 48000 Hz; flags: the SDK flags word; channels: 1 or more;
    // orgSize: bytes, 20 or more (the first 20 are kept). Null when refused
    // or when every proxy is in use.
    void* EncodeInitialize(int rate, uint32_t flags, int channels, const void* orgBlob, int orgSize) override;
    // idSize: bytes, 8 or more (the first 8 are kept). 0 when the mark is
    // queued for the builder; -1 for an unknown handle or a null or short
    // blob; -4 while the handle's previous mark is not yet taken by the
    // builder or its encoder could not be built.
    int EncodeSetMark(void* handle, const void* idBlob, int idSize, uint32_t extra) override;
    // One frame (160 samples at 16 kHz, 480 at 48 kHz) of one channel; in and
    // out may be the same buffer. Copies in to out until the encoder is
    // built; the switch happens at a channel-0 call. Returns 0.
    int EncodeProcessBlockFP(void* handle, const float* in, float* out, int channel) override;
    const char* EncodeVersion() override;
    // Hands the proxy back; the builder destroys its encoder. Null or an
    // unknown handle is ignored.
    void EncodeDestroy(void* handle) override;

    // Test hooks.
    // True once the handle's encoder is built and published.
    bool IsBuiltForTest(void* handle) const;
    // Polls (bounded by timeout) until the builder has nothing left to do.
    bool WaitIdleForTest(std::chrono::milliseconds timeout) const;
    // While held, the builder waits before each build (a destructor releases it).
    void HoldBuilderForTest(bool hold) { m_hold.store(hold, std::memory_order_release); }
    // True while the builder waits at the hold or builds.
    bool BuilderBusyForTest() const { return m_busy.load(std::memory_order_acquire); }
    // Proxies not in use.
    int FreeProxiesForTest() const;
    // Real encoders alive over every WatermarkChannelEncoder of the process.
    static int LiveEncodersForTest();

private:
    struct Proxy {
        std::atomic<uint32_t> state{0};
        std::atomic<bool> released{false};
        // Set by EncodeSetMark once id/extra are written, cleared by the
        // builder once it has copied them: id and extra belong to the side
        // the flag names.
        std::atomic<bool> markPending{false};
        std::atomic<void*> real{nullptr};
        // Written by the claimer before the state hand-over to the builder.
        uint32_t rate = 0;
        uint32_t channels = 0;
        int32_t flags = 0;
        uint32_t frame = 0;
        uint8_t org[20] = {};
        uint8_t id[8] = {};
        uint32_t extra = 0;
        // The encoder the render thread latched at its last channel-0 call.
        void* renderReal = nullptr;
    };

    Proxy* Find(void* handle) const;
    void Wake();
    void BuilderLoop();
    void Serve(Proxy& p);
    void Retire(Proxy& p);

    mutable Proxy m_proxies[kProxies];
    sem_t m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_busy{false};
    std::thread m_builder;
};

}  // namespace ulmarin
