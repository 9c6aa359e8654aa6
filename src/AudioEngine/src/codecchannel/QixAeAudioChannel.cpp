/*
 * Holds the state that a send or receive audio channel is built on: media format, codec instance,
 * start/pause status, time-scale modifiers and the lists of outside listeners. The media format
 * comes first, since SetCodecInst derives the encoder or decoder parameters from it and GetType
 * decides which of the two is set up. Captured audio leaves through BroadcastLocalData and
 * SendDataToExternalProcessing, which call the registered objects while holding the lock of their
 * list. Events take a detour: they are queued as bits and reach the sink when DeliverPendingEvents
 * runs. Codec figures go to a statistics entity tied to the call identity, which is replaced when
 * the call ID changes.
 */
#include "codecchannel/QixAeAudioChannel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "diagnostics/dump/UlmarinDataDumpFile.h"
#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/CpuFeatures.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/timescale/SpeedM.h"
#include "jitterbuffer/timescale/StereoSpeedM.h"

namespace {

constexpr int kOpusPayloadType = 101;
constexpr int kG722PayloadType = 9;
constexpr int kLowDelayToggle = 347;

// Process-wide counter of the external-processing format trace (1..1000), shared
// by every channel's encoder thread: an atomic, so the thinning is race-free.
std::atomic<uint32_t> g_externalProcessingCalls{0};

// Payload types outside the list are reported as 0, the same value that type 0 itself gives; 113
// is the one type that is renumbered. So 101 stays 101, 113 becomes 127 and 112 becomes 0.
int MapPayloadTypeForStatistics(int pt) {
    if ((pt >= 101 && pt <= 107) || pt == -1 || pt == 0 || pt == 8 || pt == 9 || pt == 13 || pt == 18) return pt;
    if (pt == 113) return 127;
    return 0;
}

}  // namespace

// The format has to be stored before the dump headers are filled, because they copy their channel
// count, rate and sample width from m_MediaType.
CQixAeAudioChannel::CQixAeAudioChannel(int channelId, const QixWaveFormat& format, uint32_t callId)
    : m_nChannelId(channelId), m_uCallId(callId), m_ConfigHelper(0xFFFFFFFFu), m_ShareConfigHelper(0xFFFFFFFFu) {
    // -1 marks that no codec has been chosen yet; ClearCodecDescriptor writes the same value.
    m_CodecType.pltype = -1;
    m_CodecStatics.mode = 1000;
    m_pStereoSpeedM = CreateStereoSpeedMInst(static_cast<int>(format.nSamplesPerSec));
    m_pSpeedM = CreateISpeedMInst(static_cast<int>(format.nSamplesPerSec));
    // The virtual call resolves to this class during construction; the
    // status is idle, so it cannot be refused.
    SetMediaType(format);
    static const char* const kNames[3] = {"", "denoisedata", "rvndagcdata"};
    for (int i = 0; i < 3; ++i) {
        Channel_DumpAttr& a = m_DumpAttr[i];
        a.m_header.format = "short16";
        a.m_header.channels = m_MediaType.nChannels;
        a.m_header.sampleRate = m_MediaType.nSamplesPerSec;
        a.m_header.bitsPerSample = m_MediaType.wBitsPerSample;
        a.m_header.callId = callId;
        a.m_strDumpName = kNames[i];
    }
    m_bAVX2 = QixAeUseAvx2Kernels() ? 1 : 0;
    m_ConfigHelper.InitTavConfig(callId, tav::TavSessionType_Audio);
    m_ShareConfigHelper.InitTavConfig(callId, tav::TavSessionType_Share);
}

// Releases what the channel owns: codec, both modifiers, dump files, statistics entity and
// interleave buffer. The transports, processors and event sink are only forgotten, not deleted, so
// their owners must free them.
CQixAeAudioChannel::~CQixAeAudioChannel() {
    if (m_pCodecInst != nullptr) {
        DestroyQixAECodecInstance(m_pCodecInst);
        m_pCodecInst = nullptr;
    }
    DeleteStereoSpeedMInst(m_pStereoSpeedM);
    m_pStereoSpeedM = nullptr;
    DeleteISpeedMInst(m_pSpeedM);
    m_pSpeedM = nullptr;
    for (Channel_DumpAttr& a : m_DumpAttr) StopDumpdata(a);
    if (m_pAudioStatInfo != nullptr) {
        std::lock_guard<std::mutex> g(m_StatEntityLock);
        // The type and call ID are asked of the entity itself, as the channel's identity may have
        // changed since the entity was created.
        releaseStovaraEntity(m_pAudioStatInfo->GetEntityType(), m_pAudioStatInfo->getCallId(), m_pAudioStatInfo);
        m_pAudioStatInfo = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_EventSinkLock);
        m_pEventSink = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_LocalTransportLock);
        m_LocalTransports.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_CaptureProcessorLock);
        m_CaptureProcessors.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_PlaybackProcessorLock);
        m_PlaybackProcessors.clear();
    }
    delete[] m_pInterleaveBuffer;
    m_pInterleaveBuffer = nullptr;
    m_nInterleaveBufferSize = 0;
}

// Start and Stop accept the channel in whatever state it is in, so Start also resumes a paused
// channel; only Pause and UnPause check where they come from.
int CQixAeAudioChannel::Start() {
    SetStatus(kQixAeChannelStarted);
    return 0;
}

int CQixAeAudioChannel::Stop() {
    SetStatus(kQixAeChannelIdle);
    return 0;
}

// Works only from the started state: pausing an idle or already paused channel returns an error
// and leaves the status alone.
int CQixAeAudioChannel::Pause() {
    if (m_uStatus != kQixAeChannelStarted) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioChannel::Pause(),channel Status = " << m_uStatus.load() << ", can't paused");
        return static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE);
    }
    SetStatus(kQixAeChannelPaused);
    return 0;
}

// The counterpart of Pause, valid only from the paused state; an idle channel has to go through
// Start.
int CQixAeAudioChannel::UnPause() {
    if (m_uStatus != kQixAeChannelPaused) {
        QIXAE_TRACE_THIS(0, "CQixAeAudioChannel::UnPause(),channel Status = " << m_uStatus.load() << ", can't Unpaused");
        return static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE);
    }
    SetStatus(kQixAeChannelStarted);
    return 0;
}

int CQixAeAudioChannel::GetStatus() { return static_cast<int>(m_uStatus); }

// Hands out the channel's own descriptor, not a copy: its contents change with the next
// SetCodecInst. A caller may pass it straight back to SetCodecInst, which AssignCodecInst allows
// for.
tagQixAECodecInst* CQixAeAudioChannel::GetCodecType() { return &m_CodecType; }

// Without a codec this still returns 0 and leaves stats as the caller passed it, so the return
// value alone does not tell that figures were read.
int CQixAeAudioChannel::GetCodecStatistics(tagQixAECodecStatistics& stats) {
    if (m_pCodecInst == nullptr) {
        if (m_uStatus == kQixAeChannelStarted) {
            QIXAE_TRACE_THIS(3, "CQixAeAudioChannel::GetCodecStatistics(). Codec was not set, or no data is recevied.");
        }
        return 0;
    }
    // These are starting values: whatever the codec does not overwrite in GetStatistics is
    // reported as set here, with the remaining fields at zero.
    tagQixAEEncodePara para{};
    para.nEncodeMode = 2048;
    para.nBandwidth = 1100;
    para.byParam63 = 1;
    m_pCodecInst->GetStatistics(&para);
    m_CodecStatics.bFlag = para.bInbandFEC;
    m_CodecStatics.bSecond = 0;
    stats.bFlag = para.bInbandFEC;
    stats.bSecond = 0;
    stats.nValue1 = 0;
    // The payload type comes from the descriptor stored by SetCodecInst, while mode, bandwidth and
    // bit rate come from the codec.
    stats.PtType = m_CodecType.pltype;
    stats.nValue3 = 0;
    stats.nEncodeMode = para.nEncodeMode;
    stats.nEncodeBandwidthMode = para.nBandwidth;
    stats.nBitRate = para.nBitRate;
    return 0;
}

void CQixAeAudioChannel::SetDumpEnable(uint32_t enable) { m_uDumpEnable = enable; }

void CQixAeAudioChannel::SetQoEMonitor(QoEM::QoEM_MonitorProcess* monitor) { m_pQoEMonitor = monitor; }

// Duplicates are kept: a transport added twice gets each block twice. The type is only traced and
// does not select a list.
int CQixAeAudioChannel::AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) {
    if (t == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    std::lock_guard<std::recursive_mutex> g(m_LocalTransportLock);
    m_LocalTransports.push_back(t);
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::AddLocalDataTransport, type = " << static_cast<int>(type));
    return 0;
}

// Erases every entry of the transport, however often it was added. BroadcastLocalData holds the
// same lock while it calls out, so when this returns to another thread, no broadcast is still
// inside the transport.
int CQixAeAudioChannel::RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t,
                                                 ulmarin::DataExternalTransportType type) {
    if (t == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    std::lock_guard<std::recursive_mutex> g(m_LocalTransportLock);
    m_LocalTransports.erase(std::remove(m_LocalTransports.begin(), m_LocalTransports.end(), t),
                            m_LocalTransports.end());
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::RemoveLocalDataTransport, type = " << static_cast<int>(type));
    return 0;
}

// Session setup is not offered at this level; the constructor initialises the two configuration
// helpers itself.
int CQixAeAudioChannel::InitTavConfig(uint32_t /*callId*/, tav::TavSessionType /*sessionType*/,
                                      tav::TavDirection /*direction*/) {
    return static_cast<int>(TAV_E_NOTIMPL);
}

void CQixAeAudioChannel::SetChannelMetricsSink(IQixAudioMetricsDataSink* sink) { m_pMetricsSink = sink; }

void CQixAeAudioChannel::SetChannelMetricsInfo(bool local, const QixAEChannelMetricsInfo* info) {
    // Having no sink is a normal state, so figures that arrive before one is set are dropped
    // quietly.
    if (info == nullptr || m_pMetricsSink == nullptr) return;
    static const int kSize = kQixAeChannelMetricsInfoSize;
    m_pMetricsSink->OnMetricsDataChanged(local ? kQixAeMetricsSendChannel : kQixAeMetricsReceiveChannel, info, kSize);
}

// Null detaches the sink. The lock is the one held during delivery, so after this returns to
// another thread the former sink is no longer being called.
int CQixAeAudioChannel::SetChannelAudioEventSink(IQixAeEventSink* sink) {
    std::lock_guard<std::recursive_mutex> g(m_EventSinkLock);
    m_pEventSink = sink;
    return 0;
}

void CQixAeAudioChannel::SetLinearGain(const float& gain) {
    m_fLinearGain = gain;
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel, SetLinearGain() linear_gain:" << gain);
}

float CQixAeAudioChannel::GetLinearGain() {
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel, GetLinearGain() linear_gain:" << m_fLinearGain.load());
    return m_fLinearGain.load(std::memory_order_relaxed);
}

void CQixAeAudioChannel::SetStatus(uint32_t status) { m_uStatus = status; }

bool CQixAeAudioChannel::LowDelayToggle() const {
    // The toggle's value is read only when the configuration has the toggle; otherwise low delay
    // is off.
    if (!m_ConfigHelper.HaveFeatureToggle(kLowDelayToggle)) return false;
    return m_ConfigHelper.GetFeatureToggle(kLowDelayToggle).ToBool();
}

// Fills the encoder parameters from the codec descriptor, the media format and the channel's
// switches. The general values come first and the loopback-music ones replace some of them at the
// end, so new settings belong before that last block unless they must win over it. It also sets
// bFlag in m_CodecStatics for Opus.
void CQixAeAudioChannel::BuildEncodePara(const tagQixAECodecInst& codec, tagQixAEEncodePara& p) {
    std::memset(&p, 0, sizeof p);
    const bool opus = codec.pltype == kOpusPayloadType;
    const bool lowDelay = opus && LowDelayToggle();
    const bool loopbackMusic = GetType() == kQixAeCodecChannelLoopbackRecord && m_bLoopbackMusic != 0;
    const uint32_t media = m_MediaType.nSamplesPerSec;
    p.nChannels = static_cast<uint32_t>(codec.channels);
    p.nBitsPerSample = 16;
    p.nSampleRate = media;
    // For Opus the encoder rate follows the media rate, not codec.plfreq. Media at 8000 encodes at
    // 8000, and 48000 encodes at 48000 or, without m_bFullBand, at 24000. Any other rate, 32000
    // for example, encodes at 16000.
    if (opus) {
        if (media == 8000) {
            p.nEncoderSampleRate = 8000;
            p.nBandwidth = 1101;
        } else if (media == 48000) {
            p.nEncoderSampleRate = m_bFullBand ? 48000 : 24000;
            p.nBandwidth = m_bFullBand ? 1105 : 1104;
        } else {
            p.nEncoderSampleRate = 16000;
            p.nBandwidth = 1103;
        }
        m_CodecStatics.bFlag = 1;
    } else {
        // G.722 is described by an RTP clock rate of half its real sampling rate, so a plfreq of
        // 8000 gives an encoder rate of 16000.
        const int freq = codec.pltype == kG722PayloadType ? codec.plfreq * 2 : codec.plfreq;
        p.nEncoderSampleRate = static_cast<uint32_t>(freq);
        p.nBandwidth = 1104;
    }
    p.nBitRate = static_cast<uint32_t>(codec.rate);
    p.nComplexity = 5;
    // lowDelay can be true only for Opus, and it changes two fields together: the application here
    // and nEncodeMode below.
    p.nApplication = lowDelay ? 2051 : 2048;
    p.nFrameMs = m_uFrameDurationMs;
    p.nParam32 = 100;
    p.bVAD = m_bVAD;
    p.nParam40 = 2;
    p.bInbandFEC = opus ? 1 : 0;
    p.bDRED = m_bDRED;
    p.nEncodeMode = lowDelay ? 2049 : 2048;
    p.nVBR = m_uVBR;
    p.bAVX2 = m_bAVX2;
    p.byPayloadVersion = codec.bFlag;
    p.byParam62 = 0;
    p.byParam63 = 1;
    p.byParam64 = 0;
    p.nRedType = m_uRedType;
    // Has to stay last, as it overrides the complexity, mode, bandwidth and in-band FEC set above,
    // whatever the payload type. The encoder rate and application keep their earlier values.
    if (loopbackMusic) {
        p.nComplexity = 10;
        p.nEncodeMode = 2049;
        p.nBandwidth = 1105;
        p.bInbandFEC = 0;
    }
}

// Uses the frame length stored by the last successful codec creation, so SetCodecInst updates
// m_uFrameDurationMs before it calls this.
void CQixAeAudioChannel::BuildDecodePara(const tagQixAECodecInst& codec, tagQixAEDecodePara& p) const {
    BuildDecodePara(codec, p, m_uFrameDurationMs);
}

// Takes the frame length as an argument, so parameters for another length can be built without
// touching the channel's stored one.
void CQixAeAudioChannel::BuildDecodePara(const tagQixAECodecInst& codec, tagQixAEDecodePara& p,
                                         uint32_t frameMs) const {
    std::memset(&p, 0, sizeof p);
    // The decoder is always set up for one channel, even when codec.channels or the media format
    // says two.
    p.nChannels = 1;
    p.nBitsPerSample = m_MediaType.wBitsPerSample;
    p.nSampleRate = m_MediaType.nSamplesPerSec;
    p.nFrameMs = frameMs;
    p.bAVX2 = m_bAVX2;
    p.byPayloadVersion = codec.bFlag;
    p.wReserved = 0;
    p.nPlcMode = m_bDeepPlc ? 5 : 0;
}

// Replaces the channel's codec. The channel type and frame length are checked before the old
// instance is destroyed, so a refusal for either reason leaves the running codec in place; later
// failures do not. The result of InitDecoder or InitEncoder is returned, and the new instance
// stays in m_pCodecInst even when it is an error.
int CQixAeAudioChannel::SetCodecInst(const tagQixAECodecInst& codec) {
    CAudioDefaultSettings::getInstance(m_uCallId);
    const uint32_t type = GetType();
    if (type != kQixAeCodecChannelPlayback && type != kQixAeCodecChannelRecord &&
        type != kQixAeCodecChannelLoopbackRecord) {
        return static_cast<int>(TAV_E_CODEC_SETUP_REFUSED);
    }
    uint32_t frameMs = 0;
    if (!CodecFrameMs(codec, frameMs)) {
        QIXAE_TRACE_THIS(1, "CQixAeAudioChannel::SetCodecInst, frame out of range, pacsize = "
                                << codec.pacsize << ", plfreq = " << codec.plfreq);
        return static_cast<int>(TAV_E_CODEC_SETUP_REFUSED);
    }
    if (m_pCodecInst != nullptr) {
        int ret = DestroyQixAECodecInstance(m_pCodecInst);
        // Cleared before the result is looked at, so that a failed destroy cannot leave a pointer
        // which the destructor would destroy again.
        m_pCodecInst = nullptr;
        if (ret != 0) return ret;
    }
    AssignCodecInst(codec, m_CodecType);
    IQixAECodec* inst = nullptr;
    int ret = CreateQixAECodecInstanceWithCID(&inst, codec, m_uCallId, m_byCodecCreationFlag);
    if (ret != 0) return ret;
    // Creation can succeed without giving an instance. The descriptor is then stored, but the
    // channel has no codec and keeps its former frame length.
    if (inst == nullptr) return 0;
    m_pCodecInst = inst;
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::SetCodecInst, return is " << 0);
    // Must precede the two Build calls below, which read the member rather than the local value.
    m_uFrameDurationMs = frameMs;
    // The codec gets the address of the channel's own model information before it is initialised,
    // so SetCodecModelPathInfo has to run earlier for its paths to be there at that point.
    m_pCodecInst->SetModelPathInfo(&m_ModelPath);
    if (type == kQixAeCodecChannelPlayback) {
        BuildDecodePara(codec, m_lastDecodePara);
        ret = m_pCodecInst->InitDecoder(m_lastDecodePara);
        // The modifiers are restarted with the new decoder, so samples of the old stream are not
        // carried into the new one.
        if (m_pSpeedM != nullptr) m_pSpeedM->ResetTSM(static_cast<int>(m_MediaType.nSamplesPerSec));
        if (m_pStereoSpeedM != nullptr) m_pStereoSpeedM->Reset(static_cast<int>(m_MediaType.nSamplesPerSec));
    } else {
        BuildEncodePara(codec, m_lastEncodePara);
        ret = m_pCodecInst->InitEncoder(&m_lastEncodePara);
        // Comes after InitEncoder so that the reported bit rate and mode are those of the encoder
        // just set up.
        updateSendCodecInfoToStovara();
    }
    QIXAE_TRACE_THIS(3, "CQixAeAudioChannel::SetCodecInst,channelId = " << m_nChannelId
                                                                        << ", codec Type = " << codec.plname.c_str());
    return ret;
}

// Refused only while the channel is started; an idle or paused channel takes a new format. An
// existing codec is not set up again here, so it keeps the parameters built from the old format
// until the next SetCodecInst.
int CQixAeAudioChannel::SetMediaType(const QixWaveFormat& format) {
    if (m_uStatus == kQixAeChannelStarted) return static_cast<int>(TAV_E_CHANNEL_STARTED);
    // Compared before the assignment below overwrites the old rate. A change of channels or sample
    // width alone leaves the modifiers as they are.
    const bool newRate = format.nSamplesPerSec != m_MediaType.nSamplesPerSec;
    m_MediaType = format;
    // The modifiers cut their output in grains of their own rate while the
    // receive channel sizes its pulls by the media rate: left at the old
    // rate, the next pull would write past the frame.
    if (newRate) ResetTimeScaleModifiers();
    return 0;
}

// Brings both modifiers to the current media rate, creating whichever is missing. A mono modifier
// dropped for an unsupported rate is therefore tried again at the next rate change, and code using
// m_pSpeedM has to expect null.
void CQixAeAudioChannel::ResetTimeScaleModifiers() {
    const int rate = static_cast<int>(m_MediaType.nSamplesPerSec);
    if (m_pSpeedM == nullptr) {
        m_pSpeedM = CreateISpeedMInst(rate);
    } else if (m_pSpeedM->ResetTSM(rate) != 0) {
        DeleteISpeedMInst(m_pSpeedM);  // a rate it does not take: no mono road
        m_pSpeedM = nullptr;
    }
    if (m_pStereoSpeedM == nullptr) {
        m_pStereoSpeedM = CreateStereoSpeedMInst(rate);
    } else {
        m_pStereoSpeedM->Reset(rate);
    }
}

// Turns a packet size in samples into milliseconds: 960 at 48000 gives 20. Fractions are cut off,
// so 480 at 44100 gives 10. A missing rate is accepted as 20 ms, and after a refusal ms also holds
// 20, so the return value has to be checked.
bool CQixAeAudioChannel::CodecFrameMs(const tagQixAECodecInst& codec, uint32_t& ms) {
    ms = 20;
    if (codec.plfreq <= 0) return true;
    // The 64-bit product keeps a large pacsize from overflowing before the range check sees it:
    // 3000000 * 1000 no longer fits in 32 bits.
    const int64_t frame = static_cast<int64_t>(codec.pacsize) * 1000 / codec.plfreq;
    if (frame < 0 || frame > kMaxCodecFrameMs) return false;
    ms = static_cast<uint32_t>(frame);
    return true;
}

// The answer for a plain base channel. SetCodecInst goes by this value to choose between decoder
// and encoder, and BuildEncodePara to recognise loopback recording.
uint32_t CQixAeAudioChannel::GetType() { return kQixAeCodecChannelBase; }

// Compares payload type, packet size, rate and channels only. Descriptors that differ just in
// plfreq, plname, bFlag or index count as the same codec.
bool CQixAeAudioChannel::IsSameCodecInst(const tagQixAECodecInst& codec) {
    return codec.pltype == m_CodecType.pltype && codec.pacsize == m_CodecType.pacsize &&
           codec.rate == m_CodecType.rate && codec.channels == m_CodecType.channels;
}

// Copies field by field, so a field added to the descriptor must be added here and in
// ClearCodecDescriptor too.
void CQixAeAudioChannel::AssignCodecInst(const tagQixAECodecInst& src, tagQixAECodecInst& dst) {
    if (&src == &dst) return;
    dst.pltype = src.pltype;
    dst.plname = src.plname;
    dst.plfreq = src.plfreq;
    dst.pacsize = src.pacsize;
    dst.channels = src.channels;
    dst.rate = src.rate;
    dst.bFlag = src.bFlag;
    dst.index = src.index;
}

// The range is 0..31 because pending events are the bits of one 32-bit word. Nothing is called
// from here; the sink hears of the event at the next DeliverPendingEvents.
int CQixAeAudioChannel::NotifyFirstSpeech(int eventType) {
    if (eventType < 0 || eventType > 31) return static_cast<int>(TAV_E_INVALIDARG);
    QueueEvent(eventType);
    return 0;
}

void CQixAeAudioChannel::DeliverPendingEvents() {
    // Takes and clears all bits in one step, so an event queued from now on waits for the next
    // call instead of being lost. Without a sink, the bits taken here are dropped.
    uint32_t pending = m_uPendingEvents.exchange(0, std::memory_order_acquire);
    if (pending == 0) return;
    std::lock_guard<std::recursive_mutex> g(m_EventSinkLock);
    static const uint8_t kOne = 1;
    // The bit position is the event type: pending 0x9 delivers types 0 and 3, lowest first, and
    // the loop ends once no set bit is left.
    for (int t = 0; pending != 0; ++t, pending >>= 1) {
        // The sink is tested for each event because the lock is recursive: a sink may detach
        // itself from inside its callback, and the remaining events are then skipped.
        if ((pending & 1u) != 0 && m_pEventSink != nullptr)
            m_pEventSink->OnAudioEngineEvent(static_cast<QIXAEEventType>(t), &kOne, 1);
    }
}

bool CQixAeAudioChannel::IsSupportAVX2() { return m_bAVX2 != 0; }

void CQixAeAudioChannel::EnableLatestBNRVersion(bool enable) {
    m_bLatestBNRVersion = enable ? 1 : 0;
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::EnableLatestBNRVersion, enable = " << (enable ? 1 : 0));
}

// Splits the identity into the call ID in the low 32 bits and the kind in bits 32 to 35:
// 0x300000010 gives call ID 16 and kind 3. Higher bits are ignored. Note that m_uCallID set here
// is a different member from m_uCallId, which the constructor sets.
void CQixAeAudioChannel::StoreIdentity(uint64_t identity) {
    std::lock_guard<std::mutex> g(m_StatEntityLock);
    m_uCallID = static_cast<uint32_t>(identity & 0xFFFFFFFFu);
    m_uIdentityKind = static_cast<uint32_t>((identity >> 32) & 0xFu);
    // A copy for readers that do not take m_StatEntityLock; the plain member is read under that
    // lock.
    m_uIdentityKindShared.store(m_uIdentityKind, std::memory_order_relaxed);
}

// The identity is stored first because the entity is created from it. StoreIdentity has released
// the non-recursive lock by the time aeCreateStovaraEntity takes it. Codec figures are sent even
// if no new entity was made, and the result returned is that of the creation.
int CQixAeAudioChannel::setIdentityInChannel(uint64_t identity) {
    StoreIdentity(identity);
    int ret = aeCreateStovaraEntity();
    updateSendCodecInfoToStovara();
    return ret;
}

// Searches the codec table for a payload type and takes the first match. Entries that cannot be
// enumerated are skipped, and out is written only when a match is found.
int CQixAeAudioChannel::FindCodecDescriptor(int payloadType, tagQixAECodecInst& out) {
    int count = 0;
    const int ret = QixAEGetSupportedCodecNum(&count);
    if (ret != 0) return ret;
    for (int i = 0; i < count; ++i) {
        tagQixAECodecInst c;
        if (EnumerateQixAECodec(&c, i) == 0 && c.pltype == payloadType) {
            out = c;
            return 0;
        }
    }
    return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
}

void CQixAeAudioChannel::ClearCodecDescriptor(tagQixAECodecInst& codec) {
    codec.pltype = -1;
    codec.plname.clear();
    codec.plfreq = 0;
    codec.pacsize = 0;
    codec.channels = 0;
    codec.rate = 0;
    codec.bFlag = 0;
    codec.index = 0;
}

// Kinds 0 and 3 keep their number as the entity type; the other values of the 4-bit kind, such as
// 1 or 2, give 17. Call it with m_StatEntityLock held, since StoreIdentity writes the kind under
// that lock.
int CQixAeAudioChannel::StovaraEntityType() const {
    if (m_uIdentityKind == 0) return 0;
    if (m_uIdentityKind == 3) return 3;
    return 17;
}

int CQixAeAudioChannel::aeCreateStovaraEntity() {
    // Other threads update the entity: the old one is released and the new
    // one stored with none of them inside.
    std::lock_guard<std::mutex> g(m_StatEntityLock);
    const int type = StovaraEntityType();
    if (m_pAudioStatInfo != nullptr) {
        // Only the call ID is compared: with the same ID the existing entity stays, even if the
        // kind has changed, and TAV_E_FAIL tells the caller that nothing was created.
        if (m_pAudioStatInfo->getCallId() == m_uCallID) {
            QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::aeCreateStovaraEntity, same CallId to create. Do nothing");
            return static_cast<int>(TAV_E_FAIL);
        }
        // The old entity was made under the identity kind in force then;
        // its own type is what it must be released with.
        releaseStovaraEntity(m_pAudioStatInfo->GetEntityType(), m_pAudioStatInfo->getCallId(), m_pAudioStatInfo);
        m_pAudioStatInfo = nullptr;
        QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::aeCreateStovaraEntity, release old AudioStatInfo");
    }
    tavStore::StovaraEntity* entity = nullptr;
    int ret = createStovaraEntity(type, m_uCallID, &entity);
    // A result counts as failed when any of bits 12 to 15 is set: 0x1000 fails, 0x0001 passes. A
    // null entity counts as failed whatever the code. The old entity is already gone by then, so
    // the channel is left without one.
    if ((static_cast<uint32_t>(ret) & 0xF000u) != 0 || entity == nullptr) {
        QIXAE_TRACE_THIS(1, "CQixAeAudioChannel::aeCreateStovaraEntity, create StovaraEntity callId=" << m_uCallID
                                                                                                     << " failed!");
        return ret;
    }
    m_pAudioStatInfo = entity;
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::aeCreateStovaraEntity, create StovaraEntity on callId="
                            << m_uCallID << " mediaEntityType = " << type
                            << " m_pAudioStatInfo = " << static_cast<const void*>(entity));
    return ret;
}

int CQixAeAudioChannel::updateSendCodecInfoToStovara() {
    uint32_t callId = 0, kind = 0;
    // This first visit checks that there is an entity at all and copies the two identity values
    // for the trace; without an entity no figures are gathered.
    if (!WithStatEntity([&](tavStore::StovaraEntity&) {
            callId = m_uCallID;
            kind = m_uIdentityKind;
        })) {
        return 0;
    }
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::updateSendCodecInfoToStovara begin, callId = "
                            << callId << ", sessionType = " << kind);
    tagQixAECodecStatistics stats;
    if (GetCodecStatistics(stats) != 0) return 0;
    QixAeSendCodecInfo info;
    info.bFlag = stats.bFlag;
    info.nSecond = stats.bSecond;
    // The entity gets the mapped payload type, so a codec of type 113 appears there as 127.
    info.nPayloadType = MapPayloadTypeForStatistics(stats.PtType);
    info.nFourth = stats.nValue3;
    info.nEncodeMode = stats.nEncodeMode;
    info.nEncodeBandwidthMode = stats.nEncodeBandwidthMode;
    info.nBitRate = stats.nBitRate;
    QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::updateSendCodecInfoToStovara, BPS="
                            << info.nBitRate << ", encode_bandwith_mode = " << info.nEncodeBandwidthMode
                            << ", encode_mode = " << info.nEncodeMode);
    // The entity is looked up a second time instead of keeping a pointer from the first visit,
    // because aeCreateStovaraEntity may have released it in between.
    WithStatEntity([&](tavStore::StovaraEntity& e) { e.updateSendCodecInfo(&info, sizeof info); });
    return 0;
}

// Opens the dump file with the first block that arrives, so an attribute that never gets data
// never creates a file. The lock covers opening, writing and closing, which keeps StopDumpdata
// from closing a file during a write.
void CQixAeAudioChannel::Dumpdata(const char* data, uint32_t bytes, Channel_DumpAttr& attr) {
    if (data == nullptr || bytes == 0 || attr.m_bOpenFailed != 0) return;
    std::lock_guard<std::recursive_mutex> g(m_DumpLock);
    if (attr.m_pDumpfile == nullptr) {
        CUlmarinDataDumpFile* file = nullptr;
        int ret = CUlmarinDataDumpManager::OpenDataDumpFile(
            reinterpret_cast<const unsigned char*>(attr.m_strDumpName.c_str()), attr.m_strDumpName.size(),
            &attr.m_header, &file);
        if (ret != 0) {
            // Remembered so that a failed open is not tried again for every block; StopDumpdata
            // clears the mark.
            attr.m_bOpenFailed = 1;
            QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::Dumpdata:" << attr.m_strDumpName.c_str() << ",m_pDumpfile:"
                                                                << static_cast<const void*>(file)
                                                                << ", ret = " << ret);
            return;
        }
        attr.m_pDumpfile = file;
    }
    if (attr.m_pDumpfile != nullptr) attr.m_pDumpfile->DumpData(data, bytes);
}

void CQixAeAudioChannel::StopDumpdata(Channel_DumpAttr& attr) {
    std::lock_guard<std::recursive_mutex> g(m_DumpLock);
    if (attr.m_pDumpfile != nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::StopDumpdata CloseDataDumpFile,m_pDumpfile:"
                                << static_cast<const void*>(attr.m_pDumpfile));
        CUlmarinDataDumpManager::CloseDataDumpFile(attr.m_pDumpfile);
        attr.m_pDumpfile = nullptr;
    }
    // Cleared even when no file was open, which gives the next Dumpdata a fresh attempt after an
    // earlier failure.
    attr.m_bOpenFailed = 0;
}

// Offers one block to every registered transport. The lock is held through the callbacks and also
// protects the shared interleave buffer, so a slow transport holds up adding and removing others.
// Having no transports is not an error.
int CQixAeAudioChannel::BroadcastLocalData(unsigned char* data, int bytes) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE_THIS(3, "CQixAeAudioChannel::BroadcastLocalData() Zero data");
        return static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
    }
    std::lock_guard<std::recursive_mutex> g(m_LocalTransportLock);
    // The caller's data is sent as it is unless the conversion below succeeds; mono or already
    // interleaved audio makes it return an error code, which is no failure here.
    const unsigned char* send = data;
    if (!m_LocalTransports.empty()) {
        if (ConvertPlanarToInterleaved(data, bytes, &m_MediaType, &m_pInterleaveBuffer, &m_nInterleaveBufferSize) ==
            0) {
            send = m_pInterleaveBuffer;
        }
    }
    QixWaveFormat f{};
    f.dwSize = 0;
    f.formattag = 0;
    f.nChannels = m_MediaType.nChannels;
    f.nSamplesPerSec = m_MediaType.nSamplesPerSec;
    f.wBitsPerSample = m_MediaType.wBitsPerSample;
    // Two channels of 16 bits give 4 bytes per block, and at 48000 samples per second 192000 bytes
    // per second.
    f.nBlockAlign = static_cast<uint16_t>(uint32_t{f.nChannels} * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec;
    f.dwAudioCsi = 0xFFFFFFFFu;
    f.bNonInterleaved = 0;
    for (IQixAeAudioDataExternalTransport* t : m_LocalTransports) {
        // All transports get the same pointer. When it is the interleave buffer, the next block
        // overwrites it, so a transport must copy what it wants to keep.
        t->OnAudioData(send, static_cast<unsigned>(bytes), &f, 0);
    }
    return 0;
}

// Reorders channel after channel into sample by sample: L0 L1 R0 R1 becomes L0 R0 L1 R1. The
// caller owns the buffer and passes it in again for reuse; it must be null or come from new[], as
// it is released with delete[] when it has to grow.
int CQixAeAudioChannel::ConvertPlanarToInterleaved(const unsigned char* data, int bytes, const QixWaveFormat* format,
                                                   unsigned char** buffer, int* size) {
    if (data == nullptr || format == nullptr || buffer == nullptr || size == nullptr) {
        return static_cast<int>(TAV_E_POINTER);
    }
    // Mono and already interleaved audio are turned away as needing no work. The output may not be
    // the input, because writing in place would overwrite samples not yet read.
    if (bytes < 1 || format->bNonInterleaved == 0 || format->nChannels < 2 || *buffer == data) {
        return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    }
    const uint32_t bits = format->wBitsPerSample;
    const uint32_t channels = format->nChannels;
    if (bits != 16 && bits != 32) return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    // Samples per channel: 3840 bytes of 16-bit stereo are 960 frames. Trailing bytes that do not
    // fill a whole frame are not converted.
    const uint32_t frames = static_cast<uint32_t>(bytes) * 8u / bits / channels;
    if (frames < 1) return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    // The buffer only ever grows, so after the largest block has been seen no further allocation
    // happens. Its old contents are not kept, since each call writes it anew.
    if (*buffer == nullptr || *size < bytes) {
        delete[] *buffer;
        *buffer = new unsigned char[static_cast<size_t>(bytes)];
        *size = bytes;
    }
    if (bits == 16) {
        const int16_t* in = reinterpret_cast<const int16_t*>(data);
        int16_t* out = reinterpret_cast<int16_t*>(*buffer);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f) out[f * channels + c] = in[c * frames + f];
    } else {
        const int32_t* in = reinterpret_cast<const int32_t*>(data);
        int32_t* out = reinterpret_cast<int32_t*>(*buffer);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f) out[f * channels + c] = in[c * frames + f];
    }
    return 0;
}

// Passes a captured block to the processors in the order they were added. They all get the
// caller's buffer, so a change made by one is seen by the next and by the caller. Unlike
// BroadcastLocalData, nothing is interleaved, and the format carries the media format's own layout
// flag.
int CQixAeAudioChannel::SendDataToExternalProcessing(unsigned char* data, int bytes, bool* handedOver) {
    // Set before the checks so that the error return also reports that nobody got the data.
    if (handedOver != nullptr) *handedOver = false;
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE_THIS(3, "CQixAeAudioChannel::SendDataToExternalProcessing() Zero data");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    QixWaveFormat f{};
    f.nChannels = m_MediaType.nChannels;
    f.nSamplesPerSec = m_MediaType.nSamplesPerSec;
    f.wBitsPerSample = m_MediaType.wBitsPerSample;
    f.nBlockAlign = static_cast<uint16_t>(uint32_t{f.nChannels} * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec;
    f.dwAudioCsi = m_uAudioCsi.load(std::memory_order_relaxed);
    f.bNonInterleaved = m_MediaType.bNonInterleaved;
    // fetch_add gives the count before the increment, so the first call is traced and then the
    // 1001st, counted over all channels together.
    const uint32_t call = g_externalProcessingCalls.fetch_add(1, std::memory_order_relaxed) % 1000u;
    if (call == 0) {
        QIXAE_TRACE_THIS(2, "CQixAeAudioChannel::SendDataToExternalProcessing, nSamplesPerSec:"
                                << f.nSamplesPerSec << ", wBitsPerSample:" << f.wBitsPerSample
                                << ", nAvgBytesPerSec:" << f.nAvgBytesPerSec << ", dwAudioCsi:" << f.dwAudioCsi);
    }
    std::lock_guard<std::recursive_mutex> g(m_CaptureProcessorLock);
    for (IQixAeMediaExternalProcessing* p : m_CaptureProcessors) {
        p->ProcessAudioData(data, static_cast<unsigned>(bytes), &f, nullptr, 0);
    }
    // Read while the lock is still held, so the answer matches the list that was just walked.
    if (handedOver != nullptr) *handedOver = !m_CaptureProcessors.empty();
    return 0;
}

namespace {
// Adding a processor that is already in the list succeeds without a second entry, so each one
// handles a block once. The check and the insertion share one lock, which keeps two threads from
// both adding it.
int AddOnce(std::vector<IQixAeMediaExternalProcessing*>& list, std::recursive_mutex& lock,
            IQixAeMediaExternalProcessing* p) {
    if (p == nullptr) return static_cast<int>(TAV_E_POINTER);
    std::lock_guard<std::recursive_mutex> g(lock);
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    return 0;
}
// Removing a processor that is not in the list also returns 0; only null is an error.
int RemoveAll(std::vector<IQixAeMediaExternalProcessing*>& list, std::recursive_mutex& lock,
              IQixAeMediaExternalProcessing* p) {
    if (p == nullptr) return static_cast<int>(TAV_E_POINTER);
    std::lock_guard<std::recursive_mutex> g(lock);
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
    return 0;
}
}  // namespace

int CQixAeAudioChannel::AddCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* p) {
    return AddOnce(m_CaptureProcessors, m_CaptureProcessorLock, p);
}
int CQixAeAudioChannel::RemoveCaptureDataExternalProcessing(IQixAeMediaExternalProcessing* p) {
    return RemoveAll(m_CaptureProcessors, m_CaptureProcessorLock, p);
}
// Playback has its own list and lock, so changes here do not wait for a capture block that is
// being processed.
int CQixAeAudioChannel::AddPlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* p) {
    return AddOnce(m_PlaybackProcessors, m_PlaybackProcessorLock, p);
}
int CQixAeAudioChannel::RemovePlaybackDataExternalProcessing(IQixAeMediaExternalProcessing* p) {
    return RemoveAll(m_PlaybackProcessors, m_PlaybackProcessorLock, p);
}

// Sums the squares and leaves the conversion to AudioLevelFromSum. Missing samples, a count below
// 1 or a full scale below 1 come out as silence: level 127 and power 0.
int CQixAeAudioChannel::GetAudioLevel(const int16_t* samples, int count, int fullScale, float* power) {
    float sum = 0.0f;
    if (samples != nullptr && count > 0 && fullScale > 0) {
        for (int i = 0; i < count; ++i) sum += static_cast<float>(samples[i]) * static_cast<float>(samples[i]);
    } else {
        count = 0;
    }
    return AudioLevelFromSum(sum, count, fullScale, power);
}

// Gives the level as whole decibels below full scale, from 0 for the loudest to 127 for silence.
// Callers that already have a sum of squares can use it directly, with the sum in the same units
// as fullScale.
int CQixAeAudioChannel::AudioLevelFromSum(float sum, int count, int fullScale, float* power) {
    float pw = 0.0f;
    int level = 127;
    if (count > 0 && fullScale > 0) {
        const float fs = static_cast<float>(fullScale);
        pw = sum / static_cast<float>(count) / (fs * fs);
        // Zero power has no logarithm, so it is given 127 directly. Samples of 16384 against a
        // full scale of 32768 have power 0.25, which is 6.02 dB and is cut to 6.
        float l = pw > 0.0f ? -10.0f * std::log10(pw) : 127.0f;
        l = std::min(127.0f, std::max(0.0f, l));
        level = static_cast<int>(l);
    }
    // Only the level is limited at the loud end; a sum beyond full scale gives a power above 1.
    if (power != nullptr) *power = std::max(pw, 0.0f);
    return level;
}

// Copies the folder and file list into the channel, so info need not outlive the call.
int CQixAeAudioChannel::SetCodecModelPathInfo(const tagQixAECodecModelPathInfo* info) {
    if (info == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
    m_ModelPath.sFolderPath = info->sFolderPath;
    m_ModelPath.vecModelFiles = info->vecModelFiles;
    return 0;
}

int CQixAeAudioChannel::GetCodecVersions(QixAECodecVersionOption option, std::vector<uint8_t>& out,
                                         const tagQixAECodecModelPathInfo* modelPath) {
    IQixAECodec* inst = nullptr;
    // The running codec is passed along only for the encoder and decoder options and only with
    // payload type 105; otherwise the query is made with a null instance.
    if ((option == QIXAE_CODEC_VERSION_ENCODER || option == QIXAE_CODEC_VERSION_DECODER) &&
        m_CodecType.pltype == 105) {
        inst = m_pCodecInst;
    }
    uint8_t buf[10] = {};
    int count = 0;
    int ret = GetAudioCodecVersions(option, inst, buf, 10, &count, modelPath);
    if (ret != 0) return ret;
    // The result is stored only if out came in empty, so a filled vector keeps its contents
    // although 0 is returned. The upper limit of 10 is the size of buf and keeps the copy within
    // it.
    if (count >= 1 && count <= 10 && out.empty()) out.assign(buf, buf + count);
    return 0;
}
