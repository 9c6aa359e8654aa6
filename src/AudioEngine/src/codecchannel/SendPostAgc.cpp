/*
 * Runs an automatic gain control instance over each 10 ms sub-block of a frame after noise removal
 * and writes the result back into the frame's PCM. ProcessFrame drives PostAGCProcess, which
 * chooses or rebuilds the instance, leaves its output in m_buffer and its speech decision in
 * m_speech, both of which ProcessFrame reads straight afterwards. PowerFeedback borrows the same
 * buffer and control record, so the two must not overlap. Control threads read the results through
 * atomic copies made by PublishParams. The remaining functions write gain values into media
 * blocks, forward tuning data to an event sink and store switches.
 */
#include "codecchannel/SendPostAgc.h"

#include <algorithm>
#include <cstring>

#include "codecchannel/SendStageSamples.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"

namespace {

using ulmarin::send_stage::IsNeuralCodec;
using ulmarin::send_stage::SubBlockPower;
using ulmarin::send_stage::ToPcm;

// Stands in when a frame brings no DAGC records: activity 0 and unity gains, so the code below
// needs no null checks.
const SendDagcRecord kNoDagc{};

}  // namespace

SendPostAgc::SendPostAgc(ulmarin::DagcInstanceFactory factory)
    : m_factory(factory), m_buffer(SendNoiseRemoval::kMaxSubBlockSamples, 0.0f) {
    // Construction values of the control record: fields 4 and 5 at -10, field
    // 11 the float 1.0.
    m_params.fastSnr = -10.0f;
    m_params.slowSnr = -10.0f;
    const float one = 1.0f;
    // Copied as bytes, so the field receives the bit pattern of 1.0f without a numeric conversion.
    std::memcpy(&m_params.reserved, &one, sizeof one);
}

SendPostAgc::~SendPostAgc() { Destroy(); }

// Overwrites m_agc without releasing it, so an existing instance must go through Destroy first.
// The last parameter is the samples in 10 ms: 48000 * 10 / 1000 = 480. If no instance results,
// m_agc stays null and the next sub-block tries again.
void SendPostAgc::Create(int type, uint32_t sampleRate) {
    IClientJorvaAgc* agc = nullptr;
    const int rate = static_cast<int>(sampleRate);
    if (m_factory.create) m_factory.create(&agc, tagAGCParameters{rate, 10, rate * 10 / 1000}, type);
    m_agc = agc;  // the factory's result is not used: the pointer tells
    m_agcRate = sampleRate;
}

void SendPostAgc::Destroy() {
    if (m_agc && m_factory.destroy) m_factory.destroy(m_agc);
    m_agc = nullptr;
}

int SendPostAgc::AgcType() const { return m_agc ? m_agc->GetAgcType() : -1; }

int SendPostAgc::RequiredType(const SendNoiseRemoval& nr) const {
    return nr.IsSTModeV2Enabled() && nr.GetTalkerMode() != ulmarin::kTavBNRTalkerMulti ? kTypeV2 : kTypeV1;
}

// Four separate relaxed stores: a reader on another thread may see values from two different
// updates mixed.
void SendPostAgc::PublishParams() {
    m_pubFt.store(m_params.farTalkerFlag, std::memory_order_relaxed);
    m_pubP4.store(m_params.fastSnr, std::memory_order_relaxed);
    m_pubP5.store(m_params.slowSnr, std::memory_order_relaxed);
    m_pubP6.store(m_params.residualLevel, std::memory_order_relaxed);
}

// The result stays in m_buffer as floats; pcm itself is only read here, and the caller converts
// back.
void SendPostAgc::PostAGCProcess(int subBlock, int samples, float level, const float* preRemoval, int count,
                                 const int16_t* pcm, int count2, const SendNoiseRemoval& nr,
                                 const SendPostAgcFrame& frame) {
    if (count2 < 2 || count < 2 || samples < 2 || preRemoval == nullptr || pcm == nullptr) return;
    // A 120 ms frame has 12 sub-blocks, so the last two reuse index 9. The index is then limited
    // to the records present: with 2 records, sub-block 5 uses record 1.
    const int k = std::min(subBlock, 9);
    const SendDagcRecord& d = frame.dagc != nullptr && frame.dagcCount > 0
                                  ? frame.dagc[std::min<uint32_t>(static_cast<uint32_t>(k), frame.dagcCount - 1)]
                                  : kNoDagc;
    const uint32_t talker = nr.GetTalkerMode();
    const bool stV2 = nr.IsSTModeV2Enabled();
    // An instance made for another working rate is rebuilt for this one.
    if (m_agc && m_agcRate != frame.sampleRate) Destroy();
    if (!m_agc) Create(RequiredType(nr), frame.sampleRate);
    if (m_agc) {
        const int type = m_agc->GetAgcType();
        // Multi-talker mode always ends up on V1, even with ST mode V2 enabled. This branch
        // handles a talker mode that changed while a V2 instance was live.
        if (talker == ulmarin::kTavBNRTalkerMulti && type == kTypeV2) {
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::CreatePostAgc, newagc v2 not supported for multi-talk mode.");
            Destroy();
            Create(kTypeV1, frame.sampleRate);
            if (m_agc)
                QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::CreatePostAgc, re-create agc instance, now version is "
                                        << m_agc->GetAgcType());
        } else if (talker != ulmarin::kTavBNRTalkerMulti && (type == kTypeV2) != stV2) {
            // Catches a switch of ST mode V2 in either direction between two sub-blocks. The
            // instance is replaced, so state held inside the old one is lost.
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::CreatePostAgc, newagc version will be changed, version before change is "
                                    << type << ", m_bSTModeV2Enable is " << (stV2 ? 1 : 0));
            Destroy();
            Create(stV2 ? kTypeV2 : kTypeV1, frame.sampleRate);
            if (m_agc)
                QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::CreatePostAgc, newagc version changed, re-create agc instance, now version is "
                                        << m_agc->GetAgcType());
        }
    }
    // The float buffer holds one sub-block of 48 kHz stereo at most.
    const int n = std::min<int>(count, static_cast<int>(m_buffer.size()));
    // Filled before the null check below because ProcessFrame writes m_buffer back regardless;
    // without an instance it would otherwise output samples of an earlier sub-block.
    for (int j = 0; j < n; ++j) m_buffer[j] = pcm[j] / 32767.0f;
    if (!m_agc) return;

    const int type = m_agc->GetAgcType();
    const bool neural = IsNeuralCodec(frame.payloadType);
    const int agcSamples = static_cast<int>(frame.sampleRate / 100);
    float vad[5];
    float gains[5];
    std::memcpy(vad, d.activity, sizeof vad);
    std::memcpy(gains, d.gains, sizeof gains);
    if (type == kTypeV2 && !neural) {
        // Has to run before the gain step, which rewrites m_buffer in place: the call compares the
        // pre-removal copy with the signal as it entered the AGC.
        m_params.processingDelay = static_cast<int32_t>(nr.GetBNRLatency());
        m_agc->CalculateFtFlag(talker == ulmarin::kTavBNRTalkerFar, preRemoval, n, m_buffer.data(), n, m_params, level,
                               d.activity[0]);
    }
    if (nr.IsBNREnabled() || neural) {
        m_params.mode = static_cast<int32_t>(talker);
        m_params.echoIndicator = d.value;
        m_params.gainOffset = 0.0f;
        std::memset(m_params.option, 0, sizeof m_params.option);
        float s1 = 0.0f, s2 = 0.0f;
        if (type == kTypeV2) {
            bool b1 = false, b2 = false;
            float preset = 1.0f;
            m_agc->DoNewAgcProcessV2(m_buffer.data(), m_buffer.data(), agcSamples, m_params, vad, s1, s2, b1, b2, preset,
                                     gains);
            m_speech = m_agc->GetNearTalkFlag();
        } else {
            // V1 does not go through CalculateFtFlag above, so its flag is taken from the noise
            // removal component.
            m_params.farTalkerFlag = nr.GetBNRFtFlag() ? 1 : 0;
            m_agc->DoNewAgcProcess(m_buffer.data(), m_buffer.data(), agcSamples, m_params, vad, s1, s2);
            // Average of the five activity values: 1, 1, 1, 0.5 and 0.5 give 0.8 and count as
            // speech, while 1, 1, 1, 0.5 and 0 give 0.7 and do not.
            const float mean = 0.2f * (d.activity[0] + d.activity[1] + d.activity[2] + d.activity[3] + d.activity[4]);
            m_speech = mean > 0.75f;
        }
    }
    // Outside the condition above, so a V1 instance still compresses when noise removal is off and
    // the codec is not neural.
    if (type == kTypeV1) m_agc->Compressor(m_buffer.data(), m_buffer.data(), agcSamples);
    PublishParams();
}

void SendPostAgc::PowerFeedback(const int16_t* input, uint32_t inputBytes, int samplesPer10ms,
                                const SendDagcRecord* dagc, uint32_t dagcRecords, float encodedLevel) {
    if (input == nullptr || samplesPer10ms < 1 || samplesPer10ms > 480) return;
    const uint32_t n = static_cast<uint32_t>(samplesPer10ms);
    if (2u * n > inputBytes || n > m_buffer.size() || m_agc == nullptr) return;
    // Two bytes per sample: 1920 bytes at 480 samples give 2 sub-blocks. A trailing partial
    // sub-block is ignored.
    const uint32_t subBlocks = inputBytes / (2u * n);
    for (uint32_t i = 0; i < subBlocks; ++i) {
        const int16_t* sb = input + static_cast<size_t>(i) * n;
        for (uint32_t j = 0; j < n; ++j) m_buffer[j] = static_cast<float>(sb[j]) * 3.051851e-5f;
        const float vad = dagc != nullptr && dagcRecords > 0 ? dagc[std::min(i, dagcRecords - 1)].activity[0] : 0.0f;
        m_agc->CalculateOrbianSnr(m_buffer.data(), samplesPer10ms, m_params, vad, encodedLevel);
    }
    PublishParams();
}

// Needs the result of the noise removal pass for the same frame, which supplies the sub-block
// layout. On an early return the PCM is untouched and ran stays false.
SendPostAgcResult SendPostAgc::ProcessFrame(const SendPostAgcFrame& f, SendNoiseRemoval& nr,
                                            const SendNoiseRemovalResult& nrResult) {
    SendPostAgcResult r;
    const uint32_t S = nrResult.subBlockSamples;
    r.subBlocks = nrResult.subBlocks;
    if (!nr.IsNewAgcEnabled() || f.digitalMute || f.pcm == nullptr || S < 2 || S > m_buffer.size()) return r;
    // Multiplied in 64 bits so the product cannot wrap; it keeps the loop from running past the
    // end of pcm.
    if (static_cast<uint64_t>(S) * static_cast<uint32_t>(nrResult.subBlocks) > f.samples) return r;
    for (int i = 0; i < nrResult.subBlocks; ++i) {
        int16_t* sb = f.pcm + static_cast<size_t>(i) * S;
        // Read before this sub-block is rewritten below.
        const float into = nrResult.measured ? nrResult.powerIntoPostAgc[i] : SubBlockPower(sb, S);
        const int k = std::min(i, SendNoiseRemoval::kPreRemovalEntries - 1);
        PostAGCProcess(i, static_cast<int>(S), 1.0f, nr.PreRemovalEntry(k), static_cast<int>(S), sb,
                       static_cast<int>(S), nr, f);
        for (uint32_t j = 0; j < S; ++j) sb[j] = ToPcm(m_buffer[j]);
        r.postPower[i] = SubBlockPower(sb, S);
        r.postSpeech[i] = m_speech;
        // Only speech sub-blocks enter the 5-second sums, so silence does not dilute the gain
        // figures.
        if (m_speech) nr.AddPostAgcSpeech(into, r.postPower[i]);
    }
    r.ran = true;
    return r;
}

void SendPostAgc::SetDAGCParameters(const float* five, int value, CQixAeMediaBlock* block) {
    if (five && block) block->SetDagcParameters(five, value);
}

void SendPostAgc::SetDAGCV2Parameters(const float* five, int value, float gain, const float* fiveGains,
                                      CQixAeMediaBlock* block) {
    if (!block) return;
    if (five) block->SetDagcParameters(five, value);
    if (fiveGains) {
        float keep[5];
        // The V2 setter takes the activity values too, so the block's current ones are read back,
        // after any update from five just above. With five null, the earlier values survive. They
        // pass through a local copy because the source belongs to the block being written.
        std::memcpy(keep, block->GetDagcParameters(), sizeof keep);
        block->SetDagcV2Parameters(keep, block->GetDagcParameterCount(), gain, fiveGains);
    }
}

// Fills four fields and leaves the rest of out as the caller had them; the return value is true
// when the far-talker flag is nonzero.
bool SendPostAgc::GetPostDagcParas(tag_NewDagcControlParameters& out) const {
    const uint8_t ft = m_pubFt.load(std::memory_order_relaxed);
    out.farTalkerFlag = ft;
    out.fastSnr = m_pubP4.load(std::memory_order_relaxed);
    out.slowSnr = m_pubP5.load(std::memory_order_relaxed);
    out.residualLevel = m_pubP6.load(std::memory_order_relaxed);
    return ft != 0;
}

int SendPostAgc::UpdateAgcOptimalParam(const void* data, unsigned size, std::recursive_mutex& sinkLock,
                                       IQixAeEventSink* const& sink) {
    if (data == nullptr) {
        QIXAE_TRACE(0, "CQixAeRecordChannel::UpdateAgcOptimalParam(), data is nullptr!");
        return static_cast<int>(TAV_E_POINTER);
    }
    QIXAE_TRACE(2, "CQixAeRecordChannel::UpdateAgcOptimalParam(), size = " << size);
    // The sink arrives as a reference to the pointer, so it is read only once the lock is held.
    // The lock stays held during the callback; being recursive, it lets the sink re-enter on the
    // same thread.
    std::lock_guard<std::recursive_mutex> lock(sinkLock);
    if (sink == nullptr) return static_cast<int>(TAV_E_OBJECT_NOT_EXIST);
    return sink->OnAudioEngineEvent(kQixAeEventOptimalAgcParam, data, size);
}

void SendPostAgc::SetSingleTalker20LowGainMode(bool on) {
    m_st20LowGain.store(on, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::SetSingleTalker20LowGainMode, mode = " << (on ? 1 : 0));
}

void SendPostAgc::SetDisableRvnAgcFadeOut(bool disable) {
    // The exchange returns the previous value, so repeated calls with the same setting leave no
    // trace.
    if (m_disableFadeOut.exchange(disable, std::memory_order_relaxed) == disable) return;
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetDisableRvnAgcFadeOut, disable = " << (disable ? 1 : 0));
}

void SendPostAgc::SetBnrDagcOptimalParam(float value) {
    m_bnrDagcOptimal.store(value, std::memory_order_relaxed);
    m_bnrDagcOptimalSet.store(true, std::memory_order_relaxed);
}

bool SendPostAgc::GetBnrDagcOptimalParam(float& value, bool& valid) const {
    value = 0.0f;
    valid = false;
    return false;
}
