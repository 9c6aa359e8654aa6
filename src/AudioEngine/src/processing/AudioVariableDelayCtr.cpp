/*
 * Queues recorded audio in a line of 100 ms and makes that queue longer or shorter with a
 * time-scale modifier. Init has to succeed before Process accepts blocks, and SetMode then picks
 * the path a block takes. Shrinking gathers blocks in a pending area, from which DecreaseBuffer
 * splices them into the line. Growing appends them to both line and history, and IncreaseBuffer
 * adds a stretch behind them. Pass-through stretches nothing and appends only behind audio that is
 * already queued.
 */
#include "processing/AudioVariableDelayCtr.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "channel/AudioDataShare.h"
#include "jitterbuffer/timescale/TSMFloat.h"

namespace ulmarin {

namespace {
constexpr float kWindowMs = 10.0f;
constexpr float kOverlapMs = 5.0f;
}  // namespace

// At 48000 Hz the line holds 4800 samples and the threshold is 1440. A rate below 10 gives length
// 0, which Init refuses.
AudioVariableDelayCtr::AudioVariableDelayCtr(int sampleRate)
    : m_sampleRate(sampleRate),
      m_state(kAudioModuleStateCreated),
      m_lineLength(sampleRate > 0 ? sampleRate / 10 : 0),
      m_threshold(sampleRate > 0 ? sampleRate * 30 / 1000 : 0) {}

AudioVariableDelayCtr::~AudioVariableDelayCtr() {
    delete[] m_pending;  // one block: pending, line, history
    m_pending = m_line = m_history = nullptr;
    delete m_tsm;
    m_tsm = nullptr;
    m_state = kAudioModuleStateDead;
}

uint32_t AudioVariableDelayCtr::Init() {
    // Only the Created state allocates. A failed allocation leaves the state at Created, so Init
    // can be called again.
    if (m_state == kAudioModuleStateCreated) {
        if (m_lineLength <= 0) return m_state;
        float* block = new (std::nothrow) float[3 * static_cast<size_t>(m_lineLength)];
        CTSMFloat* tsm = block != nullptr ? new (std::nothrow) CTSMFloat(kWindowMs, kOverlapMs, m_sampleRate) : nullptr;
        if (block == nullptr || tsm == nullptr) {
            delete[] block;
            return m_state;
        }
        m_pending = block;
        m_line = block + m_lineLength;
        m_history = block + 2 * m_lineLength;
        m_tsm = tsm;
    }
    if (m_tsm == nullptr) return m_state;
    // The state has to change first, because Reset does nothing outside Inited.
    m_state = kAudioModuleStateInited;
    Reset();
    return m_state;
}

uint32_t AudioVariableDelayCtr::Reset() {
    if (m_state != kAudioModuleStateInited) return 0;
    std::memset(m_pending, 0, sizeof(float) * 3 * static_cast<size_t>(m_lineLength));
    m_pendingCount = m_lineCount = m_historyCount = 0;
    m_tsm->ResetTSM();
    m_changeSum = 0;
    m_totalChange = 0;
    m_mode = kModePassThrough;
    m_prime = false;
    m_latency = 0;
    return 0;
}

void AudioVariableDelayCtr::SetMode(int mode) {
    // Repeating the current mode changes nothing, so a running stretch is not primed again.
    if (mode < kModePassThrough || mode > kModeShrink || mode == m_mode) return;
    m_mode = mode;
    m_prime = mode != kModePassThrough;
}

// Moves the oldest pending samples into the line but keeps room there for n more. With a length of
// 4800, n 480, 4000 in the line and 600 pending, 320 move and 280 stay.
void AudioVariableDelayCtr::DrainPending(int n) {
    int k = std::min(m_lineLength - (n + m_lineCount), m_pendingCount);
    if (k <= 0) return;
    std::memcpy(m_line + m_lineCount, m_pending, sizeof(float) * k);
    m_lineCount += k;
    const int rest = m_pendingCount - k;
    if (rest > 0) std::memmove(m_pending, m_pending + k, sizeof(float) * rest);
    std::memset(m_pending + rest, 0, sizeof(float) * k);
    m_pendingCount = rest;
}

uint32_t AudioVariableDelayCtr::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return static_cast<uint32_t>(-1);
    m_latency = 0;
    const float* in = share.time_domain.record_data;
    int n = static_cast<int>(share.time_domain.record_samples);
    // A null pointer counts as an empty block; audio stored earlier can still be spliced or
    // stretched by this call.
    if (in == nullptr || n < 0) n = 0;
    // A block longer than the line can never be stored.
    if (n > m_lineLength) return 1;
    const int L = m_lineLength;
    const int T = m_threshold;

    switch (m_mode) {
        case kModeShrink: {
            if (m_prime) {
                m_tsm->ResetTSM();
                m_prime = false;
            }
            if (m_pendingCount >= L - n) {
                DrainPending(n);
                // The incoming block is not stored on this return, though the drained samples have
                // already moved to the line.
                if (m_lineCount > L - (T + n)) return 2;
                const int k = std::min(n, m_pendingCount);
                std::memcpy(m_line + m_lineCount, m_pending, sizeof(float) * k);
                m_lineCount += k;
                const int rest = m_pendingCount - k;
                if (rest > 0) std::memmove(m_pending, m_pending + k, sizeof(float) * rest);
                m_pendingCount = rest;
            }
            if (m_pendingCount + n > L) return 2;
            if (n > 0) std::memcpy(m_pending + m_pendingCount, in, sizeof(float) * n);
            m_pendingCount += n;
            // The block is kept and -2 means more input is needed. At 48000 Hz with 480-sample
            // blocks and nothing pending, the third block reaches 1440 and is the first to try a
            // splice.
            if (m_pendingCount < T) return static_cast<uint32_t>(-2);
            const int r = DecreaseBuffer();
            m_changeSum += r;
            m_totalChange += r;
            return 0;
        }
        case kModeGrow: {
            if (m_prime) {
                m_tsm->ResetTSM();
                // Nonzero only for a block that primes growing; the next call sets it back to 0.
                m_latency = static_cast<uint32_t>(m_tsm->GetLinkLength());
                if (m_pendingCount > 0) DrainPending(n);
                // A drain cut short by lack of room leaves the line at exactly L - n, so passing
                // this test proves that pending is empty and new input cannot overtake it.
                if (m_lineCount >= L - n) return 1;
                std::memset(m_history, 0, sizeof(float) * L);
                std::memcpy(m_history, m_line, sizeof(float) * m_lineCount);
                m_historyCount = m_lineCount;
                m_prime = false;
            }
            if (m_lineCount > L - (T + n) || m_historyCount > L - (T + n)) {
                // The block is refused, and priming again rebuilds the history from the line on
                // the next call.
                m_prime = true;
                return 1;
            }
            if (n > 0) {
                std::memcpy(m_line + m_lineCount, in, sizeof(float) * n);
                std::memcpy(m_history + m_historyCount, in, sizeof(float) * n);
            }
            m_lineCount += n;
            m_historyCount += n;
            if (m_historyCount < T) return static_cast<uint32_t>(-2);
            const int r = IncreaseBuffer();
            m_changeSum += r;
            m_totalChange += r;
            return 0;
        }
        default: {
            if (m_pendingCount > 0) DrainPending(n);
            // With nothing queued the block is not stored. The result is the same -1 as for a
            // wrong state.
            if (m_pendingCount == 0 && m_lineCount == 0) return static_cast<uint32_t>(-1);
            if (m_lineCount > L - n) return 1;
            if (n > 0) std::memcpy(m_line + m_lineCount, in, sizeof(float) * n);
            m_lineCount += n;
            return 0;
        }
    }
}

// Appends one stretch to the line and returns its length, or 0 when there is too little audio or
// room.
int AudioVariableDelayCtr::IncreaseBuffer() {
    if (m_state != kAudioModuleStateInited) return 0;
    const int L = m_lineLength;
    const int w = m_tsm->GetLinkLength();
    const int s = m_sampleRate / 200;
    const int overlap = m_tsm->GetOverlap();
    if (m_lineCount < w) return 0;
    // The lag search reads a window before the repeated period, the
    // cross-fade a link length before it.
    const int need = overlap + s + m_tsm->GetWindow();
    if (m_historyCount < need || m_historyCount < s + w) return 0;
    float* start = m_history + m_historyCount - (overlap + s);
    const int room = L - m_historyCount;
    const int k = m_tsm->PLC_TSM_init(start, m_history + m_historyCount, m_historyCount, room);
    // Only a negative k lengthens the 5 ms step: at 48000 Hz, -30 gives 270 samples while 12 gives
    // 240.
    const int stretch = s + (k < 0 ? -k : 0);
    if (stretch > L - m_lineCount || stretch > room || stretch + w > m_historyCount) return 0;
    m_tsm->PLC_TSM(start, m_line + m_lineCount, stretch);
    m_lineCount += stretch;
    // The history follows the line: it takes the line's new tail and its
    // count takes in the stretch, so the next search runs on what was played.
    std::memcpy(m_history + m_historyCount - w, m_line + m_lineCount - (w + stretch),
                sizeof(float) * static_cast<size_t>(w + stretch));
    m_historyCount += stretch;
    return stretch;
}

// Splices pending input onto the line's end and returns the change negated, so a splice result of
// 120 lowers both running sums by 120.
int AudioVariableDelayCtr::DecreaseBuffer() {
    if (m_state != kAudioModuleStateInited) return 0;
    const int L = m_lineLength;
    if (m_pendingCount + m_lineCount >= L) return 0;
    const int s = m_sampleRate / 200;
    const int window = m_tsm->GetWindow();
    // The splice reads s + 2 windows of pending input and writes s + one
    // synthesis hop behind the line's end.
    if (m_pendingCount < s + 2 * window) return 0;
    if (L - m_lineCount < s + m_tsm->GetSynthesisHop()) return 0;
    int consumed = 0;
    int produced = 0;
    const int r = m_tsm->audio_link_with_loss(m_pending, m_line + m_lineCount, s, &consumed, &produced);
    // The counts reported by the splice are bounded before they move the fills, so neither fill
    // can leave its area.
    consumed = std::max(0, std::min(consumed, m_pendingCount));
    produced = std::max(0, std::min(produced, L - m_lineCount));
    m_lineCount += produced;
    // What the splice did not consume stays pending (in front) instead of
    // being dropped; the next frames drain it into the line.
    const int rest = m_pendingCount - consumed;
    if (rest > 0) std::memmove(m_pending, m_pending + consumed, sizeof(float) * rest);
    std::memset(m_pending + rest, 0, sizeof(float) * consumed);
    m_pendingCount = rest;
    return -r;
}

}  // namespace ulmarin
