/*
 * Runs one frame of shared audio through a fixed sequence of stages that talk to each other
 * through the pointers and counts in m_share. Init allocates two work buffers and points the share
 * at them, Process points it at the current frames, and UnInit frees the buffers and clears those
 * pointers. Each stage reads the buffer that the stage before it left in aec_property.out_data, so
 * the order in Process matters. The result goes back into the near frame at the very end, under a
 * header rebuilt as mono.
 */
#include "processing/FarendVoiceCancellProcessing.h"

#include <cstring>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "processing/AudioDagcComponent.h"

#define FVC_TRACE_PTR(level, body) \
    QIXAE_TRACE_THIS(level, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << body)

namespace ulmarin {
namespace {

// The far frame's channel count, bounded so that channels x samples stays
// inside the frame.
inline uint32_t FarChannels(const AudioFrame& far, uint32_t samples) {
    // The division rounds down, so the product of channels and samples cannot pass the capacity.
    // If the capacity were 2880, a header claiming 6 channels of 1440 samples would give 2. A
    // count of zero samples skips the test, which would otherwise divide by zero.
    uint32_t channels = far.channels;
    if (samples != 0 && channels > kAudioFrameCapacity / samples) channels = kAudioFrameCapacity / samples;
    return channels;
}

}  // namespace

FarendVoiceCancellProcessing::FarendVoiceCancellProcessing(unsigned sampleRate, unsigned frameSize,
                                                           AudioBusService* bus)
    : AudioProcessingBase(sampleRate, frameSize), m_bus(bus) {}

// UnInit refuses when the object is not Inited, so destroying one that was never initialised, or
// was already uninitialised, deletes nothing twice.
FarendVoiceCancellProcessing::~FarendVoiceCancellProcessing() { UnInit(); }

uint32_t FarendVoiceCancellProcessing::Init() {
    // The state check comes before the first allocation, so a second Init returns here and does
    // not overwrite pointers that are still owned.
    if (!TransitInit("FarendVoiceCancellProcessing::Init")) return TAV_E_WRONG_STATE;
    const uint32_t rate = m_sampleRate;
    const uint32_t frame = m_frameLength;

    // The tail is 16 ms in samples: 48000 * 16 / 1000 = 768, and 256 at 16 kHz. A null creator
    // leaves m_aec null, which Process handles as a pass-through.
    if (m_aecFactory.create_alpha != nullptr) m_aec = m_aecFactory.create_alpha(rate, frame, rate * 16 / 1000);
    FVC_TRACE_PTR(2, "[FarendVoiceCancell processing] create aec pointer = " << static_cast<const void*>(m_aec));
    if (m_aec != nullptr) m_aec->Init();

    // Length in floats of each of the two buffers, not of both together; Reset clears by the same
    // figure.
    m_bufferLength = 2 * frame;
    m_outBufferA = new float[m_bufferLength];
    m_outBufferB = new float[m_bufferLength];
    // new float[] leaves its contents undefined, so both buffers are set to silence before a stage
    // can read them.
    std::memset(m_outBufferA, 0, m_bufferLength * sizeof(float));
    std::memset(m_outBufferB, 0, m_bufferLength * sizeof(float));

    AudioAECProperty& aec = m_share.aec_property;
    aec.near_samples = frame;
    aec.far_samples = frame;
    aec.out_samples = frame;
    aec.out_data = m_outBufferA;
    aec.linear_out_data = m_outBufferB;
    aec.nlp_enable = 1;
    aec.pelk_nlp_enable = 1;
    aec.pitch_detection_enable = 1;
    aec.headset_enable = 0;
    aec.location = 3;
    aec.location_valid = 1;
    aec.frame_count = 0;
    m_share.time_domain.out_data = m_outBufferA;
    m_share.time_domain.out_samples = frame;
    m_savedHeader = AudioFrameHeader{};

    // Created unconditionally, unlike the canceller, which is why Process calls m_dagc without a
    // null test.
    m_dagc = new AudioDagcComponent(rate);
    FVC_TRACE_PTR(2, "[FarendVoiceCancell processing] create dagc pointer = " << static_cast<const void*>(m_dagc));
    m_dagc->Init();
    AudioDAGCProperty& dagc = m_share.dagc_property;
    dagc.input_buffer = m_outBufferA;
    dagc.input_samples = frame;
    dagc.output_buffer = nullptr;
    dagc.output_samples = 0;

    FVC_TRACE_PTR(2, "[FarendVoiceCancell processing] Init success.");
    return 0;
}

uint32_t FarendVoiceCancellProcessing::UnInit() {
    if (!TransitUnInit("FarendVoiceCancellProcessing::UnInit")) return TAV_E_WRONG_STATE;
    delete m_dagc;
    m_dagc = nullptr;
    delete[] m_outBufferA;
    m_outBufferA = nullptr;
    delete m_aec;
    m_aec = nullptr;
    delete[] m_outBufferB;
    m_outBufferB = nullptr;
    m_bufferLength = 0;
    // The share must not keep pointers into the freed buffers.
    m_share.aec_property.out_data = nullptr;
    m_share.aec_property.linear_out_data = nullptr;
    m_share.time_domain.out_data = nullptr;
    m_share.dagc_property.input_buffer = nullptr;
    FVC_TRACE_PTR(2, "[FarendVoiceCancell processing] Uninit success.");
    return 0;
}

uint32_t FarendVoiceCancellProcessing::Reset() {
    if (!IsInited()) return TAV_E_WRONG_STATE;
    // The two requests are flags left in the share, while the buffers are cleared at once.
    // Components, wiring and settings stay, so Process can go on without a new Init.
    m_share.aec_property.reset_request = 1;
    m_share.sa_property.reset_request = 1;
    m_share.aec_property.frame_count = 0;
    std::memset(m_outBufferA, 0, m_bufferLength * sizeof(float));
    std::memset(m_outBufferB, 0, m_bufferLength * sizeof(float));
    FVC_TRACE_PTR(2, "[FarendVoiceCancell processing] reset success.");
    return 0;
}

uint32_t FarendVoiceCancellProcessing::Process(AudioFrame* nearFrame, AudioFrame* farFrame) {
    if (!IsInited()) return TAV_E_WRONG_STATE;
    if (nearFrame == nullptr || farFrame == nullptr) return TAV_E_POINTER;
    AudioDataShare& s = m_share;
    AudioAECProperty& aec = s.aec_property;
    float* nearSamples = nearFrame->samples;
    // The count comes from the frame's header, so it is cut to the capacity before a stage uses it
    // as a loop bound.
    uint32_t nearCount = nearFrame->samples_per_channel;
    if (nearCount > kAudioFrameCapacity) nearCount = kAudioFrameCapacity;
    uint32_t farCount = farFrame->samples_per_channel;
    if (farCount > kAudioFrameCapacity) farCount = kAudioFrameCapacity;

    // 1. DC removal.
    if (m_dcRemove != nullptr) {
        // The filter's length is set on every call because it follows the frame's own count, not
        // the frame size given at construction.
        m_dcRemove->m_nFrameLen = static_cast<int32_t>(nearCount);
        m_dcRemove->preprocess(nearSamples, nullptr);
    }

    // 2. Wiring.
    aec.near_data = nearSamples;
    // Replaces the frame size that Init stored. The output count keeps Init's value, and the
    // outgoing header is built from that one.
    aec.near_samples = nearCount;
    s.time_domain.far_data = farFrame->samples;
    aec.far_data = farFrame->samples;
    s.time_domain.far_samples = farCount;
    aec.far_samples = farCount;
    // The canceller reads far_channels x far_samples floats of the frame.
    aec.far_channels = FarChannels(*farFrame, farCount);
    // Set again for every frame because a pass-through leaves out_data on that frame's near
    // samples, a buffer the caller owns and may have released by the next call.
    aec.out_data = m_outBufferA;

    // 3. Echo cancellation; without a canceller the frame passes unchanged.
    if (m_aec != nullptr) {
        // The log figures include the output power, so they are taken after the canceller has
        // produced its output.
        m_aec->Process(s);
        m_aec->UpdateAECInfoForLog(s);
    } else {
        // The near samples become the output without a copy, and the figures a canceller would
        // have written get fixed quiet values, so that readers of the share don't see leftovers
        // from elsewhere.
        aec.out_data = aec.near_data;
        aec.aec_state = 0;
        aec.echo_level = 0.0f;
        aec.noise_power_db = -120.0f;
        s.sa_property.noise_level_db = -120.0f;
    }

    // 4. Digital AGC: wired without an output, it leaves the samples alone.
    s.dagc_property.input_buffer = aec.out_data;
    m_dagc->Process(s);

    // 5. Bus.
    if (m_bus != nullptr && m_bus->bus != nullptr && s.channel_property.no_bus == 0)
        m_bus->bus->UpdateAudioContentChannel(s);

    // 6., 7. Output and its header.
    s.time_domain.out_data = aec.out_data;
    // Starts from the incoming header to keep its other fields, then overrides the shape: a frame
    // arriving as 2 x 480 leaves as 1 x 480.
    m_savedHeader = SaveFrameHeader(*nearFrame);
    m_savedHeader.samples_per_channel = s.time_domain.out_samples;
    m_savedHeader.channels = 1;
    s.time_domain.timestamp = m_savedHeader.timestamp;

    // 8.
    UpdateProcessedAudioLevel();

    // 9. Write-back of one mono frame.
    RestoreFrameHeader(*nearFrame, m_savedHeader);
    // Reads the header just restored, so the count is one channel of the output size, whatever
    // shape the frame came in with.
    uint32_t count = nearFrame->channels * nearFrame->samples_per_channel;
    if (count > kAudioFrameCapacity) count = kAudioFrameCapacity;
    const float* out = s.time_domain.out_data;
    // A missing output becomes silence, an output that already lies in the frame needs no copy,
    // and the rest is copied with memmove, which tolerates overlapping ranges.
    if (out == nullptr)
        std::memset(nearFrame->samples, 0, count * sizeof(float));
    else if (out != nearFrame->samples)
        std::memmove(nearFrame->samples, out, count * sizeof(float));
    return 0;
}

}  // namespace ulmarin
