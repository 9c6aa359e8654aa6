/*
 * Carries audio between a device's rate and block size and the engine's fixed-length frames. A
 * single buffer holds an input area followed by an output area, each with a fill count. Going up,
 * device samples are appended to the input, resampled into the output and cut into frames; going
 * down, frames are resampled until the output covers the request, which is then converted to 16
 * bits. Whatever is left in either area moves to its front for the next call. Init must succeed
 * before either direction works, and both directions share the same buffer and fills.
 */
#include "processing/AudioStreamAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/VarodAccess.h"
#include "foundation/TavErrorCodes.h"
#include "processing/AudioResampleComponent.h"

namespace ulmarin {

namespace {

// Room the resampler may write beyond its nominal count: the extra it is
// given plus one.
constexpr int64_t kResampleSlack = AudioResampleComponent::kOutputExtra + 1;

// Upper estimate of the resampled count: the quotient truncates and 1 covers the lost fraction.
// inRate must not be zero.
int64_t NominalOut(uint64_t outRate, uint64_t inSamples, uint64_t inRate) {
    return static_cast<int64_t>(outRate * inSamples / inRate + 1);
}

}  // namespace

// The output starts with 5 ms already counted as filled, 240 samples at 48000 Hz; the zeroed
// buffer allocated later makes them silence. A sample limit of 0 gets an inverse of 0 to avoid
// dividing by zero.
AudioStreamAdapter::AudioStreamAdapter(uint32_t internalRate, uint32_t sampleLimit, uint32_t frameLength,
                                       AudioBusService* bus, AudioStreamAdapterType type)
    : m_internalRate(internalRate),
      m_frameLength(frameLength),
      m_sampleLimit(static_cast<float>(sampleLimit)),
      m_sampleLimitInv(sampleLimit != 0 ? 1.0f / static_cast<float>(sampleLimit) : 0.0f),
      m_sampleLimitInt(static_cast<int32_t>(sampleLimit)),
      m_outputFill(internalRate * 5 / 1000),
      m_type(type),
      m_bus(bus) {
    InitDefaultShare(m_share);
}

AudioStreamAdapter::~AudioStreamAdapter() {
    delete m_resample;
    m_resample = nullptr;
    // m_output points inside this allocation and is only cleared, never deleted.
    delete[] m_buffer;
    m_buffer = nullptr;
    m_output = nullptr;
}

uint32_t AudioStreamAdapter::Init() {
    // The transition comes first because AllocateStreamBuffer refuses to work unless the state is
    // Inited.
    if (!TransitInit("AudioStreamAdapter::Init")) return TAV_E_WRONG_STATE;
    AudioResampleComponent* rs = new (std::nothrow) AudioResampleComponent(m_internalRate);
    if (rs == nullptr) {
        QIXAE_TRACE_THIS(0, "AudioStreamAdapter::Init() Failed to allocate memory!");
        // Undoes the transition above, so a failed Init does not leave an Inited adapter without a
        // resampler.
        TransitUnInit("AudioStreamAdapter::Init");
        return TAV_E_OUTOFMEMORY;
    }
    m_resample = rs;
    m_resample->Init();
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "[StreamAdapter] create resample pointer = "
                                       << static_cast<const void*>(m_resample));
    // The share is cleared before the buffer is allocated; the other way round would wipe the
    // input pointer that AllocateStreamBuffer stores in it.
    ZeroShare(m_share);
    m_share.resample_property.input_data = m_buffer;
    // The stream buffer exists before the first frame, off the audio thread.
    if (AllocateStreamBuffer() != 0) return TAV_E_OUTOFMEMORY;
    LatchInputFormat();
    QIXAE_TRACE_THIS(2, "[StreamAdapter] Init success.");
    return 0;
}

uint32_t AudioStreamAdapter::UnInit() {
    if (!TransitUnInit("AudioStreamAdapter::UnInit")) return TAV_E_WRONG_STATE;
    delete m_resample;
    m_resample = nullptr;
    delete[] m_buffer;
    m_buffer = nullptr;
    m_output = nullptr;
    // Both share pointers may lead into the buffer just freed, so they are cleared with it.
    m_share.resample_property.input_data = nullptr;
    m_share.resample_property.output_data = nullptr;
    QIXAE_TRACE_THIS(2, "[StreamAdapter] Uninit success.");
    return 0;
}

// Drops all buffered audio and asks for a resampler re-design. The whole buffer is zeroed, so the
// starting fill set here counts silent samples and not old ones.
void AudioStreamAdapter::ResetBuffer() {
    m_share.resample_property.reset_request = 1;
    if (m_buffer != nullptr) std::memset(m_buffer, 0, sizeof(float) * kBufferFloats);
    m_inputFill = 0;
    m_outputFill = StartSilence();
}

uint32_t AudioStreamAdapter::Reset() {
    if (GetState() != kAudioModuleStateInited) return TAV_E_WRONG_STATE;
    ResetBuffer();
    QIXAE_TRACE_THIS(2, "[StreamAdapter] Reset success.");
    return 0;
}

// Also serves as the state check of the stream and buffer-copy methods: it fails unless the
// adapter is Inited, and once the buffer exists it returns at once without allocating.
uint32_t AudioStreamAdapter::AllocateStreamBuffer() {
    if (GetState() != kAudioModuleStateInited) return TAV_E_WRONG_STATE;
    if (m_buffer != nullptr) return 0;
    float* b = nullptr;
    try {
        b = new float[kBufferFloats];
    } catch (const std::exception& e) {
        QIXAE_TRACE_THIS(0, "AudioStreamAdapter::AllocateStreamBuffer() Failed to allocate memory! Exception["
                                << e.what() << "]");
        // Takes the adapter out of Inited and frees the resampler, so later stream calls stop at
        // the state check.
        UnInit();
        return TAV_E_OUTOFMEMORY;
    }
    std::memset(b, 0, sizeof(float) * kBufferFloats);
    m_buffer = b;
    // The first kInputCapacity floats are the input area; the output area and the further area
    // follow in the same allocation.
    m_output = m_buffer + kInputCapacity;
    m_share.resample_property.input_data = m_buffer;
    return 0;
}

// Takes the sample width from the format that belongs to this adapter's type. Without a bus or
// settings record, or for another type, it stays at 16.
void AudioStreamAdapter::LatchInputFormat() {
    uint16_t bits = 16;
    if (m_bus != nullptr && m_bus->varod != nullptr) {
        const Varod& v = *m_bus->varod;
        switch (m_type) {
            case kAudioStreamAdapterUp:
                bits = v.m_captureFormat.Load().wBitsPerSample;
                break;
            case kAudioStreamAdapterContent:
                bits = v.m_sharingFormat.Load().wBitsPerSample;
                break;
            case kAudioStreamAdapterProcessContent:
                bits = v.m_processSharingFormat.Load().wBitsPerSample;
                break;
            default:
                break;
        }
    }
    // Any width other than 32 is stored as 16. Relaxed order is enough because the value stands
    // alone and announces no other data.
    m_inputBits.store(bits == 32 ? 32 : 16, std::memory_order_relaxed);
}

uint32_t AudioStreamAdapter::ProcessUpStream(short* data, int samples, unsigned rate, AudioFrameArray* frames) {
    return UpStream(data, samples, rate, GetInputBits(), frames);
}

uint32_t AudioStreamAdapter::ProcessUpStreamFormat(const void* data, int samples, unsigned rate,
                                                   uint16_t bitsPerSample, AudioFrameArray* frames) {
    // Unlike the latched width, a width given by the caller is refused when it is neither 16 nor
    // 32.
    if (bitsPerSample != 16 && bitsPerSample != 32) return TAV_E_INVALIDARG;
    return UpStream(data, samples, rate, bitsPerSample, frames);
}

// Appends n samples behind the input kept from the last call, resamples both together and cuts the
// result into frames. Either overflow return empties the buffers, so the new block is lost along
// with what was waiting.
uint32_t AudioStreamAdapter::UpStream(const void* data, int n, unsigned rate, uint16_t bits,
                                      AudioFrameArray* frames) {
    if (AllocateStreamBuffer() != 0) return TAV_E_WRONG_STATE;
    if (frames == nullptr || rate == 0 || (data == nullptr && n > 0)) return TAV_E_POINTER;
    if (n < 0) return TAV_E_INVALIDARG;
    AudioResampleProperty& rp = m_share.resample_property;

    // Compared in signed 64 bits, so subtracting the fill cannot wrap around.
    if (static_cast<int64_t>(n) > static_cast<int64_t>(m_inputCapacity) - m_inputFill) {
        ResetBuffer();
        QIXAE_TRACE_HOT(m_overflowTrace, 1, "input data is too much!" << " [this=0x"
                                                                      << static_cast<const void*>(this) << "]");
        return kOverflow;
    }

    float* dst = m_buffer + m_inputFill;
    // 32-bit samples are taken as floats already at full scale 1.0 and copied unchanged; 16-bit
    // ones are multiplied by the inverse limit, so with a limit of 32767 the sample 32767 becomes
    // about 1.0.
    if (bits == 32) {
        std::memcpy(dst, data, sizeof(float) * static_cast<size_t>(n));
    } else {
        const short* s = static_cast<const short*>(data);
        for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(s[i]) * m_sampleLimitInv;
    }
    m_inputFill += static_cast<uint32_t>(n);

    if (rp.input_rate != rate) {
        rp.input_rate = rate;
        rp.output_rate = m_internalRate;
    }

    const float ratio = static_cast<float>(m_internalRate) / static_cast<float>(rate);
    const int64_t room = static_cast<int64_t>(m_outputCapacity) - m_outputFill;
    // The nominal rule, and the bound of what the resampler may really write
    // (it reads the kept input too) against the output and further areas.
    const int64_t needed = static_cast<int64_t>(static_cast<float>(n) * ratio + 1.0f);
    // With no kept input, 441 samples from 44100 to 48000 give a worst case of 481 + 129 = 610. At
    // equal rates the block is copied, so its own length is exact.
    const int64_t worst = rp.output_rate == rp.input_rate
                              ? static_cast<int64_t>(m_inputFill)
                              : NominalOut(rp.output_rate, m_inputFill, rp.input_rate) + kResampleSlack;
    // The nominal count must fit the output area, while the worst case may reach into the further
    // area. The resample component works out its capacity from the rates and count alone and does
    // not know the room left, so this test is what keeps its writes inside the buffer.
    if (room < needed || worst > room + m_furtherSize) {
        ResetBuffer();
        QIXAE_TRACE_HOT(m_overflowTrace, 1, "resample output buffer  is  overload!"
                                                << " [this=0x" << static_cast<const void*>(this) << "]");
        return kOverflow;
    }

    rp.input_data = m_buffer;
    rp.input_samples = m_inputFill;
    rp.output_data = m_output + m_outputFill;
    // Zeroed first, so that if Process returns without setting a count, no stale number is added
    // to the fill below.
    rp.output_samples = 0;
    m_resample->Process(m_share);

    if (m_bus != nullptr && m_share.channel_property.no_bus == 0) {
        const uint32_t left = rp.input_samples;
        // Process has replaced input_samples with the unconsumed count. Listeners get the full
        // input length for this call, and the leftover count is put back afterwards. This has to
        // happen before the moves below overwrite the input and output they read.
        rp.input_samples = m_inputFill;
        Publish(false);
        rp.input_samples = left;
    }

    const uint32_t left = std::min(rp.input_samples, m_inputFill);
    if (left == 0) {
        m_inputFill = 0;
    } else {
        // The unconsumed samples are the last ones: with 461 in the buffer and 8 left, samples 453
        // to 460 move to the front. The areas can overlap, hence memmove.
        std::memmove(m_buffer, m_buffer + (m_inputFill - left), sizeof(float) * left);
        m_inputFill = left;
    }

    m_outputFill += rp.output_samples;
    Fregment(frames);
    // max_size above zero shows that frames[0] exists, even when no frame was cut in this call.
    if (frames->max_size > 0) m_share.time_domain.timestamp = frames->frames[0].timestamp;
    return 0;
}

// Sends the share to the bus call that matches the adapter's type. m_bus must not be null; both
// callers check it first.
void AudioStreamAdapter::Publish(bool downStream) {
    AudioBusNotifier* bus = m_bus->bus;
    if (bus == nullptr) return;
    if (downStream) {
        if (m_type == kAudioStreamAdapterDown) bus->UpdateStreamAdapterDownStream(m_share);
        return;
    }
    switch (m_type) {
        case kAudioStreamAdapterUp:
            bus->UpdateStreamAdapterUpStream(m_share);
            break;
        case kAudioStreamAdapterContent:
        case kAudioStreamAdapterProcessContent: {
            const bool processBased = m_bus->varod != nullptr && VarodProcessSharing(*m_bus->varod);
            // The content adapter publishes only while process-based sharing is off, and the
            // process-content adapter only while it is on, so the two do not both feed the same
            // bus call.
            if ((m_type == kAudioStreamAdapterContent) != processBased) {
                bus->UpdateStreamAdapterAudioContentStream(m_share);
            }
            break;
        }
        default:
            break;
    }
}

// Cuts as many whole frames from the output as the array has room for and keeps the rest. With F =
// 480 and 1100 samples waiting, two frames take 960 and the other 140 move to the front.
uint32_t AudioStreamAdapter::Fregment(AudioFrameArray* frames) {
    if (m_output == nullptr || frames == nullptr) return TAV_E_POINTER;
    // Nothing is consumed when the array is full; the samples wait in the output and reduce the
    // room UpStream finds next time.
    if (frames->current_size >= frames->max_size) {
        QIXAE_TRACE_HOT(m_fullTrace, 1, " AudioStreamAdapter::Fregment() frame array is full! current_size_ = "
                                            << frames->current_size << ", max_size = " << frames->max_size
                                            << " [this=0x" << static_cast<const void*>(this) << "]");
        return kFrameArrayFull;
    }
    const uint32_t F = m_frameLength;
    if (F == 0) return 0;
    const uint32_t k = std::min(m_outputFill / F, frames->max_size - frames->current_size);
    for (uint32_t i = 0; i < k; ++i) {
        AudioFrame& f = frames->frames[frames->current_size + i];
        // Milliseconds from the first frame cut here: 480 samples at 48000 Hz give 0, 10, 20. It
        // is added to the timestamp already in the slot, so the slots need their base time
        // beforehand.
        const uint32_t offset =
            static_cast<uint32_t>(static_cast<uint64_t>(F) * i * 1000 / (m_internalRate != 0 ? m_internalRate : 1));
        UpdateFrame(f, 0, offset + f.timestamp, m_output + F * i, F, m_internalRate, 0, 2, 1, -1);
    }
    frames->current_size += k;
    const uint32_t used = k * F;
    m_outputFill -= used;
    if (used > 0 && m_outputFill > 0) std::memmove(m_output, m_output + used, sizeof(float) * m_outputFill);
    return 0;
}

// Fills out with up to *count samples at the device rate; on return *count is the number really
// written, which is lower when the frames run out. Consumed frames are removed from the array.
uint32_t AudioStreamAdapter::ProcessDownStream(AudioFrameArray* frames, unsigned deviceRate, short* out, int* count) {
    if (AllocateStreamBuffer() != 0) return TAV_E_WRONG_STATE;
    if (m_buffer == nullptr || m_output == nullptr) return TAV_E_POINTER;
    if (frames == nullptr || out == nullptr || count == nullptr || deviceRate == 0) return TAV_E_POINTER;
    AudioResampleProperty& rp = m_share.resample_property;

    if (*count > static_cast<int>(m_outputCapacity)) {
        QIXAE_TRACE_HOT(m_requestTrace, 1, "play data requested is too much! Asked out_samples ="
                                               << *count << ", real out =" << m_outputCapacity << " [this=0x"
                                               << static_cast<const void*>(this) << "]");
        *count = static_cast<int>(m_outputCapacity);
    }
    if (*count < 0) *count = 0;

    uint32_t ret = 0;
    // The output left from earlier calls already covers the request, so no frame is consumed and
    // nothing is published.
    if (*count <= static_cast<int>(m_outputFill)) {
        UpdatePlaybackBuffer(out, count);
    } else {
        const uint32_t F = m_frameLength;
        if (frames->max_size > 0) m_share.time_domain.timestamp = frames->frames[0].timestamp;
        if (rp.output_rate != deviceRate) {
            rp.input_rate = m_internalRate;
            rp.output_rate = deviceRate;
        }
        // Samples one frame is expected to add: 480 at 48000 Hz for a 24000 Hz device give 240.
        // The loop uses it to stop before the output area would fill up.
        const int64_t e = static_cast<int64_t>(static_cast<float>(F) *
                                               (static_cast<float>(deviceRate) / static_cast<float>(m_internalRate)));
        const int64_t limit = static_cast<int64_t>(m_outputCapacity) + m_furtherSize;
        uint32_t used = 0;
        while (used < frames->current_size && F > 0) {
            // The frame goes behind the input the resampler left last time,
            // so no sample is lost between frames.
            if (m_inputFill + F > m_inputCapacity) break;
            const uint32_t total = m_inputFill + F;
            // Bounds what this pass may write, kept input included, so the frame is taken only if
            // the output and further areas can hold the worst case.
            const int64_t worst = rp.input_rate == rp.output_rate
                                      ? static_cast<int64_t>(total)
                                      : NominalOut(rp.output_rate, total, rp.input_rate) + kResampleSlack;
            if (static_cast<int64_t>(m_outputFill) + worst > limit) break;
            std::memcpy(m_buffer + m_inputFill, frames->frames[used].samples, sizeof(float) * F);
            m_inputFill = total;
            rp.input_data = m_buffer;
            rp.input_samples = m_inputFill;
            rp.output_data = m_output + m_outputFill;
            rp.output_samples = static_cast<uint32_t>(*count);
            ret = m_resample->Process(m_share);
            ++used;
            const uint32_t left = std::min(rp.input_samples, m_inputFill);
            // If nothing was consumed, the samples already lie at the front and need no move.
            if (left > 0 && left < m_inputFill) {
                std::memmove(m_buffer, m_buffer + (m_inputFill - left), sizeof(float) * left);
            }
            m_inputFill = left;
            m_outputFill += rp.output_samples;
            // Stops when another frame would reach the end of the output area, when the request is
            // covered, or when the resampler reports an error.
            if (e + m_outputFill >= m_outputCapacity || static_cast<int64_t>(m_outputFill) >= *count || ret != 0) {
                break;
            }
        }
        if (used > 0) {
            const uint32_t rest = frames->current_size - used;
            // Closes the gap in ascending order, so each frame is read before a later copy
            // overwrites it.
            for (uint32_t i = 0; i < rest; ++i) CopyFrom(frames->frames[i], frames->frames[used + i]);
            frames->current_size = rest;
        }
        // Only converts; the delivered samples stay in the output until the end of the method, so
        // listeners on the bus can still read them.
        UpdatePlaybackBuffer(out, count);
        if (m_bus != nullptr && m_type == kAudioStreamAdapterDown && m_share.channel_property.no_bus == 0) {
            const uint32_t left = rp.input_samples;
            rp.input_samples = m_inputFill;
            Publish(true);
            rp.input_samples = left;
        }
    }

    const int c = *count;
    // Removes the samples just delivered and keeps the surplus for the next request. With 700
    // buffered and 480 delivered, 220 move to the front.
    if (c >= 1 && c <= static_cast<int>(std::min(m_outputCapacity, m_outputFill))) {
        const uint32_t rest = m_outputFill - static_cast<uint32_t>(c);
        if (rest > 0) std::memmove(m_output, m_output + c, sizeof(float) * rest);
        m_outputFill = rest;
    }
    // A fill still reaching past the output area into the further area is dropped back to the
    // starting amount.
    if (m_outputFill > m_outputCapacity) m_outputFill = StartSilence();
    return ret;
}

// Moves whole frames into the input area without resampling them, as many as fit behind the
// current fill, and closes the gap in the array.
uint32_t AudioStreamAdapter::DeFregment(AudioFrameArray* frames) {
    if (m_buffer == nullptr || frames == nullptr) return TAV_E_POINTER;
    const uint32_t F = m_frameLength;
    if (F == 0) return 0;
    // The inner minimum keeps the unsigned subtraction from wrapping if the fill were above the
    // capacity.
    const uint32_t k = std::min((m_inputCapacity - std::min(m_inputFill, m_inputCapacity)) / F, frames->current_size);
    for (uint32_t i = 0; i < k; ++i) {
        std::memcpy(m_buffer + m_inputFill + F * i, frames->frames[i].samples, sizeof(float) * F);
    }
    m_inputFill += k * F;
    const uint32_t rest = frames->current_size - k;
    for (uint32_t i = 0; i < rest && k > 0; ++i) CopyFrom(frames->frames[i], frames->frames[k + i]);
    frames->current_size = rest;
    return 0;
}

// Scales floats to 16 bits, clamps them and sets *count to the number written. It leaves the fill
// alone, so the caller has to remove the samples.
uint32_t AudioStreamAdapter::UpdatePlaybackBuffer(short* out, int* count) {
    if (m_output == nullptr || out == nullptr || count == nullptr) return TAV_E_POINTER;
    if (*count < 1) {
        *count = 0;
        return 0;
    }
    // The further area is included because resampling may have spilled into it.
    const int n = std::min(*count, static_cast<int>(std::min(m_outputFill, m_outputCapacity + m_furtherSize)));
    const float limit = m_sampleLimit;
    const int32_t ilimit = m_sampleLimitInt;
    if (ilimit > 0 && ilimit <= 32767) {
        // The same clamp, NaN and truncation without branches, so the loop
        // vectorises: within 16 bits the limit is exact as a float.
        for (int i = 0; i < n; ++i) {
            const float v = m_output[i] * limit;
            // The argument order matters: with v first, std::max returns a NaN unchanged, and
            // std::min does the same. The next line can then replace it with 0 before the integer
            // conversion, which is undefined for NaN. With a limit of 32767, 1.2 becomes 32767 and
            // -1.2 becomes -32767.
            const float c = std::min(std::max(v, -limit), limit);  // NaN stays NaN
            out[i] = static_cast<short>(static_cast<int32_t>(v == v ? c : 0.0f));
        }
        *count = n;
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const float v = m_output[i] * limit;
        if (v > limit) {
            out[i] = static_cast<short>(ilimit);
        } else if (v < -limit) {
            out[i] = static_cast<short>(-ilimit);
        } else if (v != v) {
            out[i] = 0;  // NaN
        } else {
            out[i] = static_cast<short>(v);
        }
    }
    *count = n;
    return 0;
}

uint32_t AudioStreamAdapter::GetWritePosition(unsigned& inputFill, unsigned& outputFill) const {
    inputFill = m_inputFill;
    outputFill = m_outputFill;
    return 0;
}

uint32_t AudioStreamAdapter::SetWritePosition(unsigned inputFill, unsigned outputFill) {
    // Clamped so that neither fill can claim more than its area holds; the samples themselves are
    // not touched.
    m_inputFill = std::min<unsigned>(inputFill, m_inputCapacity);
    m_outputFill = std::min<unsigned>(outputFill, m_outputCapacity);
    return 0;
}

// Copies from the start of the output area whatever the current fill is, so n may cover samples
// beyond the valid ones. The fill does not change.
uint32_t AudioStreamAdapter::GetResampleOutBufferData(float* dst, unsigned n) {
    if (AllocateStreamBuffer() != 0) return TAV_E_WRONG_STATE;
    if (n < 1 || n > m_outputCapacity) return TAV_E_BUFFER_TOO_SMALL;
    if (dst == nullptr || m_output == nullptr) return TAV_E_POINTER;
    std::memcpy(dst, m_output, sizeof(float) * n);
    return 0;
}

// Overwrites the start of the output area but leaves the fill alone; SetWritePosition is what
// makes the new samples count.
uint32_t AudioStreamAdapter::SetResampleOutBufferData(const float* src, unsigned n) {
    if (AllocateStreamBuffer() != 0) return TAV_E_WRONG_STATE;
    if (n < 1 || n > m_outputCapacity) return TAV_E_BUFFER_TOO_SMALL;
    if (src == nullptr || m_output == nullptr) return TAV_E_POINTER;
    std::memcpy(m_output, src, sizeof(float) * n);
    return 0;
}

}  // namespace ulmarin
