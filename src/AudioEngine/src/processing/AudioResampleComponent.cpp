/*
 * Converts one block per call from the share's input rate to its output rate. Process compares the
 * two rates with the pair the resampler was last designed for, re-designs on a difference, and
 * then resamples under a spin flag. It rewrites the share's counts on the way out, so
 * input_samples must be set again before each call.
 */
#include "processing/AudioResampleComponent.h"

#include <cstring>

#include "channel/AudioDataShare.h"
#include "dsp/resample/qixResample.h"
#include "foundation/AeTrace.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ulmarin {

namespace {

// Flush-to-zero and denormals-are-zero for the life of the object; the
// caller's mode comes back afterwards.
class DenormalFlush {
public:
#if defined(__x86_64__) || defined(__i386__)
    // 0x8040 is bit 15 (flush-to-zero) and bit 6 (denormals-are-zero) of MXCSR. They are ORed in,
    // so the rounding mode and exception masks stay as the caller had them.
    DenormalFlush() : m_csr(_mm_getcsr()) { _mm_setcsr(m_csr | 0x8040u); }
    ~DenormalFlush() { _mm_setcsr(m_csr); }

private:
    unsigned int m_csr;
#else
    DenormalFlush() {}
#endif
};

class SpinGuard {
public:
    explicit SpinGuard(std::atomic_flag& f) : m_flag(f) {
        // The acquire pairs with the release in the destructor, so the next holder sees the rates
        // and resampler state the last one left.
        while (m_flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~SpinGuard() { m_flag.clear(std::memory_order_release); }

private:
    std::atomic_flag& m_flag;
};

}  // namespace

AudioResampleComponent::AudioResampleComponent(uint32_t sampleRate)
    : m_sampleRate(sampleRate), m_state(kAudioModuleStateCreated), m_resampler(new CqixResample()) {
    QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                  << "AudioResampleComponent::AudioResampleComponent(), success." << ", " << "this"
                                  << "=" << static_cast<const void*>(this));
}

AudioResampleComponent::~AudioResampleComponent() {
    delete m_resampler;
    m_resampler = nullptr;
    QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                  << "AudioResampleComponent::~AudioResampleComponent(), success." << ", " << "this"
                                  << "=" << static_cast<const void*>(this));
}

uint32_t AudioResampleComponent::Init() {
    m_state = kAudioModuleStateInited;
    return 0;
}

uint32_t AudioResampleComponent::Reset() { return 0; }

uint32_t AudioResampleComponent::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return static_cast<uint32_t>(-1);
    AudioResampleProperty& rp = share.resample_property;
    const uint32_t in = rp.input_rate;
    const uint32_t out = rp.output_rate;

    // First 5 calls, then every 1000th; wraps from 10000 back to 5.
    ++m_traceCount;
    // Call 10000 becomes 5, which still passes the test below and is traced; the next call counts
    // as 6.
    if (m_traceCount >= 10000) m_traceCount = 5;
    if (m_traceCount <= 5 || m_traceCount % 1000 == 0) {
        QIXAE_TRACE(3, "[N]" << "[Resample component] input samplerate = " << in << " output samplerate = " << out
                             << ", " << "this" << "=" << static_cast<const void*>(this));
    }

    // This path returns before the lock and the reset check, so a raised reset_request stays
    // pending until a call whose rates differ.
    if (in == out) {
        if (rp.input_samples > 0 && rp.input_data != nullptr && rp.output_data != nullptr &&
            rp.input_data != rp.output_data) {
            std::memmove(rp.output_data, rp.input_data, sizeof(float) * rp.input_samples);
        }
        rp.output_samples = rp.input_samples;
        rp.input_samples = 0;
        return 0;
    }

    SpinGuard guard(m_lock);
    if (rp.reset_request) {
        // Zeroed rates cannot match the pair that got this far, so the test below re-designs even
        // when the rates are unchanged.
        m_curInRate = 0;
        m_curOutRate = 0;
        rp.reset_request = 0;
    }
    if (m_curInRate != in || m_curOutRate != out) {
        m_resampler->Reset();
        m_resampler->init(static_cast<int>(in), static_cast<int>(out));
        m_curInRate = in;
        m_curOutRate = out;
        ++m_redesigns;
    }
    if (in != 0) {
        if (rp.input_data == nullptr || rp.output_data == nullptr) {
            // Nothing to read or write: nothing produced, the input stays.
            rp.output_samples = 0;
            return 0;
        }
        // The product is taken in 64 bits. 441 samples from 44100 to 48000 give 480 + 1 = 481,
        // before the extra room passed separately.
        const uint64_t cap = static_cast<uint64_t>(out) * rp.input_samples / in + 1;
        const int capacity = cap > static_cast<uint64_t>(CqixResample::kMaxOutput)
                                 ? CqixResample::kMaxOutput
                                 : static_cast<int>(cap);
        unsigned int left = rp.input_samples;
        int produced;
        {
            // The inner block ends the flush mode right after the resample call.
            DenormalFlush flush;
            produced = m_resampler->resample2(rp.input_data, &left, rp.output_data, capacity, kOutputExtra);
        }
        // A negative result counts as nothing produced, so it cannot turn into a huge unsigned
        // count.
        rp.output_samples = produced > 0 ? static_cast<uint32_t>(produced) : 0;
        rp.input_samples = left;
    }
    return 0;
}

}  // namespace ulmarin
