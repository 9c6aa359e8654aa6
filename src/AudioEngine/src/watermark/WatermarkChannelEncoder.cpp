/*
 * Lets a real-time caller request, use and drop a watermark encoder while a background thread does
 * the heavy work. A request claims a slot with a compare-exchange; the first mark queues it; the
 * builder wakes, builds the encoder and publishes its pointer, which the audio calls pick up at
 * channel 0. Dropping a handle only raises a flag, and the builder later destroys the encoder and
 * frees the slot. Each slot's state, its two flags and the encoder pointer are atomics whose
 * release and acquire pairs hand the plain fields from one thread to the other.
 */
#include "watermark/WatermarkChannelEncoder.h"

#include <cerrno>
#include <cstring>

#include "foundation/AeTrace.h"
#include "moru/MrSystem.h"
#include "watermark/Watermark.h"

namespace ulmarin {

namespace {

// Proxy states. Free -> Claimed (EncodeInitialize) -> Queued (first
// EncodeSetMark) -> Ready (encoder built) or Failed (could not be built);
// any of them but Free -> Free once released and retired by the builder.
constexpr uint32_t kFree = 0;
constexpr uint32_t kClaimed = 1;
constexpr uint32_t kQueued = 2;
constexpr uint32_t kReady = 3;
constexpr uint32_t kFailed = 4;

constexpr int kOrgBlobBytes = 20;
constexpr int kIdBlobBytes = 8;

std::atomic<int> g_liveEncoders{0};

}  // namespace

WatermarkChannelEncoder::WatermarkChannelEncoder() {
    // The semaphore must exist before the thread starts, since the builder waits on it at once.
    sem_init(&m_wake, 0, 0);
    m_builder = std::thread([this] { BuilderLoop(); });
}

WatermarkChannelEncoder::~WatermarkChannelEncoder() {
    // The flag is set before the post, so a builder sleeping in sem_wait wakes up and finds it set
    // at the next loop test.
    m_stop.store(true, std::memory_order_release);
    Wake();
    if (m_builder.joinable()) m_builder.join();
    // With the builder joined, no other thread of this class touches the encoders, so they can be
    // destroyed here.
    for (Proxy& p : m_proxies) {
        void* real = p.real.exchange(nullptr, std::memory_order_acq_rel);
        if (real != nullptr) {
            Watermark_Encode_Destroy(real);
            g_liveEncoders.fetch_sub(1, std::memory_order_relaxed);
        }
        p.state.store(kFree, std::memory_order_release);
    }
    sem_destroy(&m_wake);
}

int WatermarkChannelEncoder::Parse(const char* text, int kind, void* blob, int* size) {
    if (kind < 0 || size == nullptr) return -3;
    uint32_t room = *size < 0 ? 0u : static_cast<uint32_t>(*size);
    const int32_t r = Watermark_Parse(text, static_cast<uint32_t>(kind), blob, &room);
    *size = static_cast<int>(room);
    return r;
}

void* WatermarkChannelEncoder::EncodeInitialize(int rate, uint32_t flags, int channels, const void* orgBlob,
                                                int orgSize) {
    if ((rate != 16000 && rate != 48000) || channels < 1 || orgBlob == nullptr || orgSize < kOrgBlobBytes) {
        return nullptr;
    }
    for (Proxy& p : m_proxies) {
        uint32_t expected = kFree;
        // Only one caller can win the change from Free to Claimed, so the plain fields below have
        // a single writer.
        if (!p.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
        p.rate = static_cast<uint32_t>(rate);
        p.channels = static_cast<uint32_t>(channels);
        p.flags = static_cast<int32_t>(flags);
        p.frame = rate == 16000 ? 160u : 480u;
        std::memcpy(p.org, orgBlob, kOrgBlobBytes);
        p.renderReal = nullptr;
        return &p;
    }
    return nullptr;  // every proxy in use
}

int WatermarkChannelEncoder::EncodeSetMark(void* handle, const void* idBlob, int idSize, uint32_t extra) {
    Proxy* p = Find(handle);
    if (p == nullptr || idBlob == nullptr || idSize < kIdBlobBytes) return -1;
    if (p->released.load(std::memory_order_acquire)) return -1;
    const uint32_t st = p->state.load(std::memory_order_acquire);
    if (st == kFree) return -1;
    // The proxy has room for a single mark, so id and extra may not be overwritten until the
    // builder has copied them.
    if (st == kFailed || p->markPending.load(std::memory_order_acquire)) return -4;
    std::memcpy(p->id, idBlob, kIdBlobBytes);
    p->extra = extra;
    p->markPending.store(true, std::memory_order_release);
    // Only the first mark moves the state. One sent while the builder works on a Queued proxy
    // stays pending, and its own wake-up has it loaded once the encoder is Ready.
    if (st == kClaimed) p->state.store(kQueued, std::memory_order_release);
    Wake();
    return 0;
}

int WatermarkChannelEncoder::EncodeProcessBlockFP(void* handle, const float* in, float* out, int channel) {
    Proxy* p = Find(handle);
    if (p == nullptr || in == nullptr || out == nullptr) return 0;
    // Latching at channel 0 makes all channels of a period use the same encoder; otherwise one
    // published between two channels would mark only part of the period.
    if (channel == 0) p->renderReal = p->real.load(std::memory_order_acquire);
    if (p->renderReal == nullptr || channel < 0) {
        if (in != out) std::memmove(out, in, p->frame * sizeof(float));
        return 0;
    }
    return Watermark_Encode_Process_Block_FP(p->renderReal, in, out, static_cast<uint32_t>(channel));
}

const char* WatermarkChannelEncoder::EncodeVersion() { return Watermark_Encode_Version(); }

void WatermarkChannelEncoder::EncodeDestroy(void* handle) {
    Proxy* p = Find(handle);
    if (p == nullptr || p->state.load(std::memory_order_acquire) == kFree) return;
    // The encoder is not freed here, because that is the builder's work; the proxy counts as in
    // use until Retire has run.
    p->released.store(true, std::memory_order_release);
    Wake();
}

WatermarkChannelEncoder::Proxy* WatermarkChannelEncoder::Find(void* handle) const {
    for (Proxy& p : m_proxies)
        if (handle == static_cast<void*>(&p)) return &p;
    return nullptr;
}

void WatermarkChannelEncoder::Wake() { sem_post(&m_wake); }

void WatermarkChannelEncoder::BuilderLoop() {
    tav_set_thread_name("a-wm-builder");
    while (!m_stop.load(std::memory_order_acquire)) {
        // Posts are counted, so a request made during a pass starts another one; a pass that finds
        // nothing to do just returns to waiting.
        if (sem_wait(&m_wake) != 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (Proxy& p : m_proxies) Serve(p);
    }
}

void WatermarkChannelEncoder::Serve(Proxy& p) {
    if (p.state.load(std::memory_order_acquire) == kFree) return;
    // Release is looked at first, so a handle dropped before its build started costs no build.
    if (p.released.load(std::memory_order_acquire)) {
        Retire(p);
        return;
    }
    const uint32_t st = p.state.load(std::memory_order_acquire);
    if (st != kQueued && st != kReady) return;
    if (!p.markPending.load(std::memory_order_acquire)) return;
    m_busy.store(true, std::memory_order_release);
    while (m_hold.load(std::memory_order_acquire) && !m_stop.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint8_t id[kIdBlobBytes];
    // Copied before the flag is cleared, since from then on the caller may write the next mark
    // into the proxy.
    std::memcpy(id, p.id, sizeof id);
    const uint32_t extra = p.extra;
    p.markPending.store(false, std::memory_order_release);
    if (st == kReady) {
        // A new mark for a running encoder: Set_Mark may overlap its process
        // calls; on failure the previous mark stays.
        void* real = p.real.load(std::memory_order_relaxed);
        if (Watermark_Encode_Set_Mark(real, id, kIdBlobBytes, extra) != 0) {
            QIXAE_TRACE(1, "WatermarkChannelEncoder: new mark refused, the previous one stays");
        }
        m_busy.store(false, std::memory_order_release);
        return;
    }
    void* real = Watermark_Encode_Initialize(p.rate, p.flags, p.channels, p.org, kOrgBlobBytes);
    if (real != nullptr) g_liveEncoders.fetch_add(1, std::memory_order_relaxed);
    if (real == nullptr || Watermark_Encode_Set_Mark(real, id, kIdBlobBytes, extra) != 0) {
        if (real != nullptr) {
            Watermark_Encode_Destroy(real);
            g_liveEncoders.fetch_sub(1, std::memory_order_relaxed);
        }
        QIXAE_TRACE(1, "WatermarkChannelEncoder: encoder could not be built, audio passes unmarked");
        // Failed lasts until the handle is dropped: later marks get -4 and audio is copied
        // through.
        p.state.store(kFailed, std::memory_order_release);
    } else {
        // The mark is loaded before the pointer is published, so the first frame that goes through
        // the encoder already has it.
        p.real.store(real, std::memory_order_release);
        p.state.store(kReady, std::memory_order_release);
    }
    m_busy.store(false, std::memory_order_release);
}

void WatermarkChannelEncoder::Retire(Proxy& p) {
    void* real = p.real.exchange(nullptr, std::memory_order_acq_rel);
    if (real != nullptr) {
        Watermark_Encode_Destroy(real);
        g_liveEncoders.fetch_sub(1, std::memory_order_relaxed);
    }
    p.renderReal = nullptr;
    p.markPending.store(false, std::memory_order_relaxed);
    p.released.store(false, std::memory_order_relaxed);
    // Free is stored last, with release order: the next claimer then sees the cleared fields and
    // not leftovers of the old handle.
    p.state.store(kFree, std::memory_order_release);
}

bool WatermarkChannelEncoder::IsBuiltForTest(void* handle) const {
    Proxy* p = Find(handle);
    return p != nullptr && p->real.load(std::memory_order_acquire) != nullptr;
}

bool WatermarkChannelEncoder::WaitIdleForTest(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool idle = !m_busy.load(std::memory_order_acquire);
        for (const Proxy& p : m_proxies) {
            const uint32_t st = p.state.load(std::memory_order_acquire);
            if (st == kFree) continue;
            if (p.released.load(std::memory_order_acquire)) idle = false;
            if (st == kQueued) idle = false;
            if (st == kReady && p.markPending.load(std::memory_order_acquire)) idle = false;
        }
        if (idle) return true;
        // Tested after the scan, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int WatermarkChannelEncoder::FreeProxiesForTest() const {
    int n = 0;
    for (const Proxy& p : m_proxies)
        if (p.state.load(std::memory_order_acquire) == kFree) ++n;
    return n;
}

int WatermarkChannelEncoder::LiveEncodersForTest() { return g_liveEncoders.load(std::memory_order_relaxed); }

}  // namespace ulmarin
