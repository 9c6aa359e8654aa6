// Receive channel: control, statistics and configuration (control threads).
#include <cmath>
#include <cstring>

#include "codecchannel/IQixMediaProcess.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"

namespace {

// The statistics record as the channel presets it before GetStatistics:
// bytes 0..11 zero, 12..15 all ones, the version byte (119) 3.
QixAEAJBStatistics PresetStatistics() {
    // Callers pick values out of this record by byte offset, so the offsets in this file must move
    // together with the layout of QixAEAJBStatistics.
    QixAEAJBStatistics s;
    std::memset(&s, 0, sizeof s);
    uint8_t* b = reinterpret_cast<uint8_t*>(&s);
    // As a signed 32-bit number these bytes read -1. GetChannelJitterStatus copies them to the
    // start of its result, so a value GetStatistics leaves alone arrives there as -1 and not as 0.
    std::memset(b + 12, 0xFF, 4);
    // GetAudioConcealmentStat passes this byte on as byte 31 of its record.
    b[119] = 3;
    return s;
}

// Offsets and length are in bytes and nothing is checked here: the caller keeps off + n inside
// both records, and the two ranges must not overlap. Going through memcpy spares the callers
// alignment and aliasing rules.
void CopyBytes(void* dst, size_t dstOff, const void* src, size_t srcOff, size_t n) {
    std::memcpy(static_cast<uint8_t*>(dst) + dstOff, static_cast<const uint8_t*>(src) + srcOff, n);
}

// Copies the four bytes out instead of casting the pointer, so off need not be aligned. The value
// is in the byte order of the host.
uint32_t ReadU32(const void* src, size_t off) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(src) + off, sizeof v);
    return v;
}

}  // namespace

// A result of 0 can also mean that there is no jitter buffer yet.
uint32_t CQixAePlaybackChannel::GetChannelDelay() {
    if (m_pJitterBuffer == nullptr) return 0;
    return m_pJitterBuffer->GetPlayTime4AVsynch();
}

// Without a jitter buffer the request is dropped, not kept for later.
void CQixAePlaybackChannel::SetAvSyncAction(signed char action, signed char step, int offsetMs) {
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->SetAvSyncAction(action, step, offsetMs);
}

uint32_t CQixAePlaybackChannel::GetEstimateDelay() {
    if (m_pJitterBuffer == nullptr) return 0;
    return m_pJitterBuffer->GetEstimationDelay();
}

// sequence and ssrc are both input and output: the jitter buffer starts from the caller's values
// and may replace them. Without a buffer both stay as passed in.
void CQixAePlaybackChannel::GetRTXStartingSeq(unsigned elapsedMs, int& sequence, unsigned& ssrc) {
    if (m_pJitterBuffer == nullptr) return;
    // Locals of the fixed-width types stand between the caller's int and unsigned references and
    // the jitter buffer's parameters.
    int32_t seq = sequence;
    uint32_t s = ssrc;
    m_pJitterBuffer->GetRTXStartingSeq(elapsedMs, seq, s);
    sequence = seq;
    ssrc = s;
}

// Rearranges the statistics record into the caller's layout by byte offset. On a null buffer or a
// failed GetStatistics, info is left untouched. Bytes 32..39 of info are not written here, so they
// keep what the caller put there.
int CQixAePlaybackChannel::GetChannelJitterStatus(QIXAEJitterInfo& info) {
    if (m_pJitterBuffer == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAePlaybackChannel::GetChannelJitterStatus(), m_pJitterBuffer is NULL");
        return TAV_E_POINTER;
    }
    QixAEAJBStatistics s = PresetStatistics();
    const int ret = m_pJitterBuffer->GetStatistics(s);
    if (ret != 0) return ret;
    // The first two words change places: source bytes 12..15 land at 0 and source bytes 8..11 at
    // 4.
    CopyBytes(&info, 0, &s, 12, 4);
    CopyBytes(&info, 4, &s, 8, 4);
    CopyBytes(&info, 8, &s, 16, 4);
    CopyBytes(&info, 12, &s, 40, 8);
    CopyBytes(&info, 20, &s, 48, 4);
    CopyBytes(&info, 24, &s, 32, 4);
    const int32_t id = m_nChannelId;
    std::memcpy(info.bytes + 28, &id, 4);
    // The render thread stores the speed after each pull. Relaxed order is enough for a single
    // number that nothing else is read together with.
    const float speed = m_fPlaySpeed.load(std::memory_order_relaxed);
    std::memcpy(info.bytes + 40, &speed, 4);
    CopyBytes(&info, 44, &s, 36, 4);
    // One block of 48 bytes, 52..99 to 48..95; the word after it in info therefore starts at 96.
    CopyBytes(&info, 48, &s, 52, 48);
    CopyBytes(&info, 96, &s, 100, 4);
    return 0;
}

int CQixAePlaybackChannel::GetChannelEMOS(QIXAEEmos& emos) {
    if (m_pJitterBuffer == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAePlaybackChannel::GetChannelEMOS(), m_pJitterBuffer:"
                                << static_cast<const void*>(m_pJitterBuffer));
        return TAV_E_POINTER;
    }
    m_pJitterBuffer->GetAJBEMOS(emos);
    return 0;
}

int CQixAePlaybackChannel::SetConcealmentBucketBoundryInMs(const std::vector<int>& bounds) {
    if (m_pJitterBuffer == nullptr) return TAV_E_POINTER;
    // The bounds are handed over with the frame length in force at this call. The render thread
    // changes that length when it swaps decoders.
    m_pJitterBuffer->SetConcealmentBucketBoundryInMs(bounds, static_cast<int>(m_uFrameDurationMs));
    return 0;
}

int CQixAePlaybackChannel::SetBurstLossBucketBoundary(const std::vector<unsigned>& bounds) {
    if (m_pJitterBuffer == nullptr) return TAV_E_POINTER;
    m_pJitterBuffer->SetBurstLossBucketBoundary(bounds);
    return 0;
}

int CQixAePlaybackChannel::GetConcealmentInfo(audio_jitter_buffer::AudioConcealmentInfo& info) {
    if (m_pJitterBuffer == nullptr) return TAV_E_POINTER;
    m_pJitterBuffer->GetConcealmentInfo(info);
    return 0;
}

int CQixAePlaybackChannel::GetOrbianDecodeInfo(audio_jitter_buffer::tagOrbianDecodeInfo& info) {
    if (m_pJitterBuffer == nullptr) return TAV_E_POINTER;
    m_pJitterBuffer->GetOrbianDecodeInfo(info);
    return 0;
}

void CQixAePlaybackChannel::ResetOrbianDecodeInfo() {
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->ResetOrbianDecodeInfo();
}

// Fills parts of rx by byte offset: 5, 7, 8 and 10..15. The other bytes keep the caller's values.
int CQixAePlaybackChannel::getRXData(RX& rx) {
    if (m_pJitterBuffer == nullptr) return TAV_E_POINTER;
    QixAEAJBStatistics s = PresetStatistics();
    // The result is not looked at; fields that GetStatistics does not fill go out with their
    // preset value, which is 0 for the two read below.
    m_pJitterBuffer->GetStatistics(s);
    const int lq = m_pJitterBuffer->getMOSLQ();
    const int cq = m_pJitterBuffer->getMOSCQ();
    const int r = m_pJitterBuffer->getRfactor();
    // The casts keep the low 8 bits, so scores from 0 to 255 pass unchanged.
    rx.bytes[5] = static_cast<uint8_t>(r);
    rx.bytes[7] = static_cast<uint8_t>(lq);
    rx.bytes[8] = static_cast<uint8_t>(cq);
    // The record holds 32-bit values and rx has room for 16 bits; values up to 65535 pass
    // unchanged.
    const uint16_t nominal = static_cast<uint16_t>(ReadU32(&s, 16));
    const uint16_t maximum = static_cast<uint16_t>(ReadU32(&s, 8));
    // A fixed ceiling, not read from the jitter buffer.
    const uint16_t absMax = 3500;
    std::memcpy(rx.bytes + 10, &nominal, 2);
    std::memcpy(rx.bytes + 12, &maximum, 2);
    std::memcpy(rx.bytes + 14, &absMax, 2);
    return 0;
}

// Collects the cumulative counters from scattered offsets of the statistics record. Bytes 14 and
// 15 of info are skipped, so that the word after the 16-bit value at 12 starts at 16.
int CQixAePlaybackChannel::GetAudioConcealmentStat(AudioCumulativeConcealmentInfo& info) {
    if (m_pJitterBuffer == nullptr) return TAV_E_POINTER;
    QixAEAJBStatistics s = PresetStatistics();
    m_pJitterBuffer->GetStatistics(s);
    CopyBytes(&info, 0, &s, 68, 8);
    // Three separate counters are reported as one total: 2, 1 and 4 give 7.
    const uint32_t events = ReadU32(&s, 76) + ReadU32(&s, 80) + ReadU32(&s, 84);
    std::memcpy(info.bytes + 8, &events, 4);
    CopyBytes(&info, 12, &s, 104, 2);
    CopyBytes(&info, 16, &s, 64, 4);
    CopyBytes(&info, 20, &s, 108, 8);
    CopyBytes(&info, 28, &s, 116, 2);
    CopyBytes(&info, 30, &s, 118, 1);
    // Byte 119 is the version byte, 3 unless GetStatistics changes it.
    CopyBytes(&info, 31, &s, 119, 1);
    return 0;
}

void CQixAePlaybackChannel::ResetConcealmentInfo() {
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->ResetConcealmentInfo();
}

void CQixAePlaybackChannel::EnableReserveDelayForRTX(int value) {
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->EnableReserveDelayForRTX(value);
}

// The error for a missing jitter buffer differs between these methods: TAV_E_AUDIO_FAIL here,
// TAV_E_JITTER_BUFFER_NOTCREATE for the delay calls, TAV_E_POINTER for most statistics calls. Keep
// the codes apart when callers test for them.
int CQixAePlaybackChannel::SetPlaybackCNGFlag(bool on) {
    if (m_pJitterBuffer == nullptr) return TAV_E_AUDIO_FAIL;
    return m_pJitterBuffer->SetPlaybackCNGFlag(on);
}

// The two limits are passed on unchecked; what the jitter buffer makes of them comes back as the
// result.
int CQixAePlaybackChannel::SetJitterBufferDelay(int minimumMs, int maximumMs) {
    if (m_pJitterBuffer == nullptr) return TAV_E_JITTER_BUFFER_NOTCREATE;
    return m_pJitterBuffer->SetDelay(minimumMs, maximumMs);
}

int CQixAePlaybackChannel::GetJitterBufferDelay(int& minimumMs, int& maximumMs) {
    if (m_pJitterBuffer == nullptr) return TAV_E_JITTER_BUFFER_NOTCREATE;
    return m_pJitterBuffer->GetDelay(minimumMs, maximumMs);
}

// The jitter buffer toggles of InitTavConfig end up here. With no buffer the setting is lost and
// not stored, so the buffer has to exist before the configuration is read.
int CQixAePlaybackChannel::SetJitterBufferFeatureToggle(int feature, bool on) {
    if (m_pJitterBuffer == nullptr) {
        QIXAE_TRACE_THIS(1, "SetJitterBufferFeatureToggle, m_pJitterBuffer is null pointer!");
        return TAV_E_POINTER;
    }
    // feature is cast without a range check; pass a JBFeature value.
    m_pJitterBuffer->SetFeatureToggle(static_cast<JBFeature>(feature), on);
    return 0;
}

void CQixAePlaybackChannel::GetAudioConcealmentLevelMetrics(tavqi::AudioConcealmentLevelMetrics& metrics) {
    if (m_pJitterBuffer == nullptr) return;
    m_pJitterBuffer->GetAudioConcealmentLevelMetrics(metrics);
    // Set after the buffer has filled the record, so the channel id is what remains in this field.
    // Without a buffer the whole record stays unchanged.
    metrics.reserved = static_cast<uint32_t>(m_nChannelId);
}

int CQixAePlaybackChannel::GetChannelEnegy(unsigned& energy) {
    // Decoded audio can exceed full scale: the 16-bit energy saturates.
    const double e = static_cast<double>(m_fChannelEnergy.load(std::memory_order_relaxed)) * 32767.0 * 32767.0;
    // The negated test also sends NaN to 0. Both limits are checked before the cast, because
    // converting NaN or a number beyond 32 bits to unsigned is undefined. An energy of 1.0 gives
    // 1073676289, 0.25 gives 268419072, and from just above 4.0 the result stays at 4294967295.
    energy = !(e > 0.0) ? 0u : (e >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(e));
    return 0;
}

int CQixAePlaybackChannel::GetChannelEnegyDB(float& dB) {
    // The small addend keeps the logarithm away from zero and sets the floor: silence gives -120
    // dB, an energy of 0.01 gives -20 dB.
    dB = 10.0f * std::log10(m_fChannelEnergy.load(std::memory_order_relaxed) + 1e-12f);
    return 0;
}

int CQixAePlaybackChannel::GetFrameSNRValue(double& snr) {
    snr = m_rxSe.FrameSnr();
    return 0;
}

int CQixAePlaybackChannel::GetAvgSNRValue(double& snr) {
    snr = m_rxSe.AverageSnr();
    return 0;
}

int CQixAePlaybackChannel::SetAudioCsi(uint32_t csi) {
    m_dwAudioCsi.store(csi, std::memory_order_relaxed);
    return 0;
}

int CQixAePlaybackChannel::GetE2EDelay(unsigned& minimum, unsigned& maximum, unsigned& average, unsigned& transmit) {
    // The four results come from one copy of the window, so they belong to the same measurement.
    const CQixAePlaybackE2EDelay::Window w = m_e2e.Last();
    minimum = w.minimum;
    maximum = w.maximum;
    average = w.average;
    transmit = w.averageTransmit;
    return 0;
}

// The counters are read one after another while the channel may be running, so the three results
// need not add up exactly.
int CQixAePlaybackChannel::GetReceivedPacketsStatistics(unsigned& received, unsigned& decoded, unsigned& failed) {
    received = ReceivedPacketNum();
    // DTX packets used by the jitter buffer count as decoded although they do not show in the
    // decoder's count: 480 decoded and 20 DTX packets give 500.
    decoded = DecodeOkCount() + (m_pJitterBuffer != nullptr ? m_pJitterBuffer->GetUsedDTXPacketNum() : 0);
    failed = DecodeFailCount();
    return 0;
}

// Switching off works at any time and leaves the hook pointer stored. Switching on is ignored
// without an error once the channel has started, so the hook must be set before the start.
void CQixAePlaybackChannel::SetMediaProcess(bool enable, IQixMediaProcess* hook) {
    if (!enable) {
        m_bMediaProcess.store(false, std::memory_order_release);
        return;
    }
    if (GetStatus() == kQixAeChannelStarted) return;
    // The hook is stored before the flag: a thread that reads the flag as true with acquire order
    // then sees this hook and not an older one.
    m_pMediaProcess.store(hook, std::memory_order_release);
    m_bMediaProcess.store(true, std::memory_order_release);
}

int CQixAePlaybackChannel::AlignSrcList() { return m_MediaBlockList.AlignFirst(); }

int CQixAePlaybackChannel::SetDataMutingInDigtial(bool muted) {
    m_bDigitalMute = muted ? 1 : 0;
    QIXAE_TRACE_THIS(3, "[CheckPoint]" << "[Audio]" << "[Playback]" << "Set Digital Mute," << ", channelID = "
                                       << m_nChannelId << ", bMuted = " << muted << ", result = 0");
    return 0;
}

void CQixAePlaybackChannel::EnableChannelProcess(bool on) {
    // The reset is requested only on the change from on to off; a repeated off asks for nothing.
    // It is stored before the flag, so a thread that sees processing off with acquire order also
    // sees the request.
    if (!on && m_bChannelProcess.load(std::memory_order_acquire)) {
        m_bChannelProcessReset.store(true, std::memory_order_release);
    }
    m_bChannelProcess.store(on, std::memory_order_release);
}

int CQixAePlaybackChannel::setIdentityInPlaybackChannel(uint64_t identity) {
    StoreIdentity(identity);
    // The entity has to be created before the payload type is reported: with a null
    // m_pAudioStatInfo the report has nothing to update and returns TAV_E_POINTER. That result is
    // not passed on.
    aeCreateStovaraEntity();
    updatePayloadTypeToStovara();
    return 0;
}

int CQixAePlaybackChannel::updateDecodeInfoToStovara() {
    // The update runs only while there is a statistics entity; the method returns 0 either way.
    WithStatEntity([&](tavStore::StovaraEntity& e) {
        e.updateDecodeInfo(m_nChannelId, m_CodecStatics.bFlag, static_cast<int>(m_CodecStatics.nValue1));
    });
    return 0;
}

int CQixAePlaybackChannel::onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& statistics, int mosLQx10,
                                                               int mosCQx10) {
    // The record keeps the source offsets, so each range is copied to the place it came from.
    // Bytes 0..7, 20..31 and 52..55 are not copied and go out as zeros.
    uint8_t record[56] = {};
    CopyBytes(record, 8, &statistics, 8, 8);
    CopyBytes(record, 16, &statistics, 16, 4);
    CopyBytes(record, 32, &statistics, 32, 16);
    CopyBytes(record, 48, &statistics, 48, 4);
    WithStatEntity([&](tavStore::StovaraEntity& e) {
        e.updateJitterStatistics(m_nChannelId, record, sizeof record, mosLQx10, mosCQx10);
    });
    return 0;
}

int CQixAePlaybackChannel::ReportJitterBufferMetrics(const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx& metrics) {
    // No sink means nobody asked for the metrics, which counts as success.
    if (m_pMetricsSink == nullptr) return 0;
    const int size = 140;
    return m_pMetricsSink->OnMetricsDataChanged(static_cast<QIXAEMetricsType>(4), &metrics, size);
}

// Handles audio and share sessions and refuses the rest. Some toggles are subscribed, so their
// callbacks apply later changes; the others are read once here, and a later change to them has no
// effect until the next call. The callbacks capture this, so the subscriptions must not outlive
// the channel.
int CQixAePlaybackChannel::InitTavConfig(uint32_t callId, tav::TavSessionType sessionType,
                                         tav::TavDirection direction) {
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitTavConfig" << ", callId=" << callId << ", sessionType="
                                                               << static_cast<int>(sessionType)
                                                               << ", dir=" << static_cast<int>(direction));
    if (sessionType != tav::TavSessionType_Audio && sessionType != tav::TavSessionType_Share) {
        return TAV_E_UNSUPPORTED_VALUE;
    }
    tavStore::TavConfigHelper& helper = sessionType == tav::TavSessionType_Audio ? m_ConfigHelper : m_ShareConfigHelper;
    helper.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {}, tavStore::kTavConfigGroupAll,
                           nullptr, true);
    // A share session needs none of the audio toggles below.
    if (sessionType == tav::TavSessionType_Share) return 0;

    m_ConfigHelper.SubscribeFeatureToggle(
        193,
        [this](const tavStore::TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            SetJitterBufferFeatureToggle(EnablePLCForGateway, on);
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetJitterBufferFeatureToggle EnablePLCForGateway, Enabled = " << on);
        },
        nullptr, true);
    struct JbToggle {
        int id;
        JBFeature feature;
        const char* text;
    };
    static const JbToggle kJbToggles[] = {
        {194, EnableRxDTXForG711, "CQixAePlaybackChannel::SetJitterBufferFeatureToggle EnableRxDTXForG711, enabled = "},
        {195, OptimizeAudioJitterBufferDelay,
         "CQixAePlaybackChannel::SetJitterBufferFeatureToggle OptimizeAudioJitterBufferDelay, enabled = "},
        {196, ReviseJitterBufferSlowDown,
         "CQixAePlaybackChannel::SetJitterBufferFeatureToggle ReviseJitterBufferSlowDown, enabled = "},
        {319, AudioWaitVideoSync, "CQixAePlaybackChannel::SetJitterBufferFeatureToggle AudioWaitVideoSync, enabled = "},
    };
    for (const JbToggle& t : kJbToggles) {
        // A toggle that is not configured is skipped, which leaves the feature as it is. One
        // configured as false switches the feature off.
        if (!m_ConfigHelper.HaveFeatureToggle(t.id)) continue;
        const bool on = m_ConfigHelper.GetFeatureToggle(t.id).ToBool();
        SetJitterBufferFeatureToggle(t.feature, on);
        QIXAE_TRACE_THIS(2, t.text << on);
    }
    if (m_ConfigHelper.HaveFeatureToggle(252)) {
        m_bEnableOpusLongRed = m_ConfigHelper.GetFeatureToggle(252).ToBool();
        const bool redToggle = m_ConfigHelper.HaveFeatureToggle(256) && m_ConfigHelper.GetFeatureToggle(256).ToBool();
        // Type 0 when long redundancy is off or m_bDotProduct is 0; otherwise 1 with toggle 256 on
        // and 2 without it. With 252 on, m_bDotProduct 1 and 256 not configured, the type is 2.
        m_uRedType = (!m_bEnableOpusLongRed || m_bDotProduct == 0) ? 0 : (redToggle ? 1 : 2);
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnableOpusLongRed, enabled = "
                                << m_bEnableOpusLongRed << ", dot prod enabled = " << static_cast<int>(m_bDotProduct)
                                << ", red type = " << m_uRedType);
    }
    if (m_ConfigHelper.HaveFeatureToggle(257)) {
        m_bDeepPlc = m_ConfigHelper.GetFeatureToggle(257).ToBool() ? 1 : 0;
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnableOpusDeepPLC, enabled = " << static_cast<int>(m_bDeepPlc));
    }
    if (m_ConfigHelper.HaveFeatureToggle(253)) {
        m_bAudioRTPInfoDump = m_ConfigHelper.GetFeatureToggle(253).ToBool();
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::AudioRTPInfoDump, enabled = " << m_bAudioRTPInfoDump);
    }
    if (m_ConfigHelper.HaveFeatureToggle(343)) {
        // BuildDecoder passes this flag when it creates a codec, so decoders that already exist
        // are not affected.
        m_byCodecCreationFlag = m_ConfigHelper.GetFeatureToggle(343).ToBool() ? 1 : 0;
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitTavConfig, EnableOpus161 = "
                                << static_cast<int>(m_byCodecCreationFlag));
    }
    // The callback ignores the event's value and reads the toggle again, so the same method can be
    // called without an event.
    m_ConfigHelper.SubscribeFeatureToggle(
        144, [this](const tavStore::TavConfigEvent&) { UpdateAudioPlaybackUnderrunThreshold(); }, nullptr, true);
    m_ConfigHelper.SubscribeFeatureToggle(
        326,
        [this](const tavStore::TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            m_rxSe.SetDpcEnabled(on);
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnableAudioDPC4RxBNR Enabled = " << on);
        },
        nullptr, true);
    m_ConfigHelper.SubscribeFeatureToggle(
        332,
        [this](const tavStore::TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            m_rxSe.SetPassMusicInBwe(on);
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnablePassMusicInBWE enabled = " << on);
        },
        nullptr, true);
    return 0;
}

void CQixAePlaybackChannel::UpdateAudioPlaybackUnderrunThreshold() {
    // The threshold travels as text; m_underrun interprets it.
    m_underrun.ApplyThresholdConfig(m_ConfigHelper.GetFeatureToggle(144).ToString());
}

int CQixAePlaybackChannel::UpdateAndGetPlaybackUnderrunDelta(uint32_t deviceUnderrunTotal) {
    // deviceUnderrunTotal is the device's running total, not the number since the last call.
    ReportPlaybackUnderruns(deviceUnderrunTotal);
    return 0;
}
