// Receive channel: construction, life cycle, RTP input and repacketizing.
#include "codecchannel/QixAePlaybackChannel.h"

#include <cstring>
#include <new>

#include "codecchannel/IQixMediaProcess.h"
#include "diagnostics/dump/RtpPacketInfoCollector.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/timescale/SpeedM.h"
#include "jitterbuffer/timescale/StereoSpeedM.h"
#include "moru/MrTime.h"


namespace {

// Process-wide trace thinning counters shared by every receive channel.
std::atomic<uint32_t> g_inputTraceCounter{0};
std::atomic<uint32_t> g_metricsSinkTraceCounter{0};

// Counts 1..period and starts over, answering true when it lands on 1: with period 100 the calls
// 1, 101, 201 hit. Relaxed order is enough because the counter guards no other data and only thins
// trace lines.
bool CounterHitsOne(std::atomic<uint32_t>& c, uint32_t period) {
    uint32_t v = c.load(std::memory_order_relaxed);
    uint32_t next = v >= period ? 1 : v + 1;
    c.store(next, std::memory_order_relaxed);
    return next == 1;
}

uint64_t NowMs() { return static_cast<uint64_t>(get_tick_count()); }

// The fields a derived record takes from its packet, and the frame's own.
QIX_RtpMediaData DeriveRecord(const QIX_RtpMediaData& packet, const uint8_t* data, uint32_t bytes, uint16_t sequence,
                              uint32_t timestamp) {
    // Value-initialised so that what is not copied below, such as the payload version and the DRED
    // fields, starts empty; the functors fill in what their codec has.
    QIX_RtpMediaData r{};
    r.dwReserved0 = packet.dwReserved0;
    r.dwCaptureTick = packet.dwCaptureTick;
    r.cMarker = packet.cMarker;
    r.dwDurationMs = packet.dwDurationMs;
    r.byPayloadType = packet.byPayloadType;
    r.dwReserved2 = packet.dwReserved2;
    r.dwSSRC = packet.dwSSRC;
    r.llClockDelta = packet.llClockDelta;
    r.ullCaptureTimeMs = packet.ullCaptureTimeMs;
    r.dwAudioCsi = packet.dwAudioCsi;
    r.bRetransmitted = packet.bRetransmitted;
    r.bVoiceActivity = packet.bVoiceActivity;
    r.byAudioLevel = packet.byAudioLevel;
    r.byAudioLevelReserved = 0;
    r.dwTimestamp = timestamp;
    r.wSequence = sequence;
    r.dwPayloadLen = 0;
    r.pPayload = nullptr;
    // The record gets its own heap copy of the frame bytes, which FreeRecord releases. The length
    // is set only after a successful copy, so an empty frame or a failed allocation leaves a null
    // pointer together with length 0, the pair StoreRecord can pass on.
    if (data != nullptr && bytes > 0) {
        r.pPayload = new (std::nothrow) uint8_t[bytes];
        if (r.pPayload != nullptr) {
            memmove_s(r.pPayload, bytes, data, bytes);
            r.dwPayloadLen = bytes;
        }
    }
    return r;
}

// Releases what DeriveRecord and the Opus functor attached to a record. A second call does no
// harm, since the pointer is cleared and deleting null does nothing.
void FreeRecord(QIX_RtpMediaData& r) {
    delete[] r.pPayload;
    r.pPayload = nullptr;
    r.pDredData.reset();
}

}  // namespace

// Called by Repacketize for each frame it finds. Here the payload version comes with the frame,
// whereas the Opus functor keeps the packet's. The payload passes to the list's entry, and
// StoreSplitRecords frees it.
void tagOrbianPacketFunctor::operator()(const uint8_t* data, uint32_t bytes, uint16_t sequence, uint32_t timestamp,
                                        uint8_t version, void*) const {
    QIX_RtpMediaData r = DeriveRecord(*packet, data, bytes, sequence, timestamp);
    r.byPayloadVersion = version;
    list->push_back(std::move(r));
}

void tagOpusPacketFunctor::operator()(const uint8_t* data, uint32_t bytes, uint16_t sequence, uint32_t timestamp,
                                      uint8_t, void* extra) const {
    QIX_RtpMediaData r = DeriveRecord(*packet, data, bytes, sequence, timestamp);
    r.byPayloadVersion = packet->byPayloadVersion;
    // Frames without extra data keep the DRED offset, the LBRR flag and the DRED data at the empty
    // values DeriveRecord gave them.
    if (extra != nullptr) {
        const auto* x = static_cast<const tagQixAEOpusFrameExtra*>(extra);
        r.nDredOffset = x->nDredOffset;
        r.bLBRR = x->bLBRR != 0;
        r.pDredData = x->pDredData;
    }
    list->push_back(std::move(r));
}

CQixAePlaybackChannel::CQixAePlaybackChannel(int channelId, const QixWaveFormat& format, bool shareDataLock,
                                             uint32_t callId)
    : CQixAeAudioChannel(channelId, format, callId), m_bShareDataLock(shareDataLock) {
    QIXAE_TRACE_THIS(3, "CQixAePlaybackChannel::CQixAePlaybackChannel() begin.");
    // A failed allocation leaves the pointer null and the channel still constructed, which is why
    // the methods test m_pJitterBuffer before using it.
    m_pJitterBuffer = new (std::nothrow) CAudioJitterBuffer();
    if (m_pJitterBuffer != nullptr) {
        m_pJitterBuffer->SetCallId(callId);
        // Packets and the tick reach the buffer through the render thread.
        m_pJitterBuffer->EnableRenderSideIntake();
    }
    m_ChannelAgcParams.fastSnr = -10.0f;
    m_ChannelAgcParams.slowSnr = -10.0f;
    const float unity = 1.0f;
    // Copies the bits of 1.0f as they are, without a numeric conversion: the field holds
    // 0x3F800000, not the integer 1.
    std::memcpy(&m_ChannelAgcParams.reserved, &unity, sizeof unity);
}

// Tries to take the data lock for the render thread without ever waiting. Two flags carry the
// outcome: m_held says the data may be used, m_owner says this object must unlock. The caller has
// to check m_held and skip its work when it is false.
CQixAePlaybackChannel::RenderDataLock::RenderDataLock(CQixAePlaybackChannel& ch) : m_ch(ch) {
    // Held but not owned: either this channel does not share its data lock, or an outer scope of
    // the render thread already has it. The destructor then leaves the mutex alone, so an inner
    // scope cannot release the outer one's lock.
    if (!ch.m_bShareDataLock || ch.RenderHoldsData()) {
        m_held = true;
        return;
    }
    if (!ch.m_DataMutex.try_lock()) return;
    m_held = true;
    m_owner = true;
    ch.m_dataRenderOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

CQixAePlaybackChannel::RenderDataLock::~RenderDataLock() {
    if (!m_owner) return;
    // The owner id is cleared while the mutex is still held. After the unlock, another holder
    // could already have stored its own id, and this store would wipe it out.
    m_ch.m_dataRenderOwner.store(std::thread::id(), std::memory_order_relaxed);
    m_ch.m_DataMutex.unlock();
}

CQixAePlaybackChannel::~CQixAePlaybackChannel() {
    QIXAE_TRACE_THIS(3, "CQixAePlaybackChannel::~CQixAePlaybackChannel()");
    // Configuration callbacks write this object's fields: none may run from here on.
    m_ConfigHelper.UnsubscribeAll();
    m_ShareConfigHelper.UnsubscribeAll();
    if (m_pRepacketizer != nullptr) {
        DestroyQixAERepacketizerInstance(m_pRepacketizer);
        m_pRepacketizer = nullptr;
    }
    // The pointer is only dropped; the processing object is not deleted here, unlike the gain
    // control below.
    m_pMediaProcess.store(nullptr);
    delete m_pChannelAgc;
    m_pChannelAgc = nullptr;
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::~CQixAePlaybackChannel(), Tessarine_Destroy(m_RxCallBNRRVNSDKHandleP) End");
    {
        // The jitter buffer goes under the data lock, so a thread still holding that lock finishes
        // with the buffer before it disappears.
        DataLock lock(*this);
        delete m_pJitterBuffer;
        m_pJitterBuffer = nullptr;
    }
    delete[] m_FecRecover.pData;
    m_FecRecover.pData = nullptr;
    // The decoders built beforehand; the base destroys a decoder of its own.
    if (m_pActiveBuild != nullptr) {
        // While a build is active, m_pCodecInst points to the decoder inside it. Without clearing
        // it first, the base destructor would destroy the decoder a second time.
        m_pCodecInst = nullptr;
        FreeDecoderBuild(m_pActiveBuild);
        m_pActiveBuild = nullptr;
    }
    for (auto& ready : m_readyDecoders) FreeDecoderBuild(ready.exchange(nullptr));
    while (auto* build = m_retiredBuilds.PopT<DecoderBuild>()) FreeDecoderBuild(build);
    while (auto* codec = m_retiredDecoders.PopT<IQixAECodec>()) DestroyQixAECodecInstance(codec);
    // The recorder is flushed before it is deleted so that collected packet records are written
    // out rather than lost with it.
    if (m_pRtpInfoCollector != nullptr) {
        m_pRtpInfoCollector->Flush();
        delete m_pRtpInfoCollector;
        m_pRtpInfoCollector = nullptr;
    }
}

// Starts the jitter buffer, brings the prepared decoders up to date and sends a fresh remote
// report before the status changes, so whoever reads "started" finds these steps done.
// InputRtpData calls it too, so it can run on the network thread.
int CQixAePlaybackChannel::Start() {
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::Start(AUDIO_CHANNEL_START), channel_id = " << m_nChannelId);
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->Start();
    RefreshDecoders();
    // The old figures are wiped so that none from an earlier run leak into the new one. The two
    // status fields start at -1 instead of 0, which keeps them apart from a reported 0, and
    // restart marks the first report.
    m_RemoteMetrics = QixAEChannelMetricsInfo{};
    m_RemoteMetrics.noise_removal_status = -1;
    m_RemoteMetrics.talker_mode_status = -1;
    m_RemoteMetrics.restart = 1;
    SetChannelMetricsInfo(false, &m_RemoteMetrics);
    SetStatus(kQixAeChannelStarted);
    return 0;
}

int CQixAePlaybackChannel::Stop() {
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::Stop(AUDIO_CHANNEL_IDLE), channel_id = " << m_nChannelId);
    {
        // The network thread creates and fills the recorder under the input lock.
        std::lock_guard<std::mutex> input(m_InputMutex);
        // Flushed but kept: after a restart, further packets go to the same recorder. The input
        // lock is released again before the jitter buffer stops.
        if (m_pRtpInfoCollector != nullptr) m_pRtpInfoCollector->Flush();
    }
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->Stop();
    SetStatus(kQixAeChannelIdle);
    return 0;
}

int CQixAePlaybackChannel::Pause() {
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::Pause(AUDIO_CHANNEL_PAUSE), channel_id = " << m_nChannelId);
    return CQixAeAudioChannel::Pause();
}

int CQixAePlaybackChannel::UnPause() {
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::UnPause(AUDIO_CHANNEL_START), channel_id = " << m_nChannelId);
    return CQixAeAudioChannel::UnPause();
}

void CQixAePlaybackChannel::SetChannelMetricsSink(IQixAudioMetricsDataSink* sink) {
    if (CounterHitsOne(g_metricsSinkTraceCounter, 100)) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetChannelMetricsSink() pSink=" << static_cast<const void*>(sink));
    }
    CQixAeAudioChannel::SetChannelMetricsSink(sink);
    // The channel makes itself the jitter buffer's statistics sink on each call, even when the
    // metrics sink passed in is null.
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->SetJitterBufferStatisticsSink(this);
}

// Empties everything that holds audio between the network and the output: jitter buffer, block
// list and both time-scale modifiers. The decoder and the channel status stay as they are.
int CQixAePlaybackChannel::ClearBufferedData() {
    m_CodecStatics.bFlag = 0;
    m_CodecStatics.nValue1 = 0;
    DataLock lock(*this);
    if (m_pJitterBuffer != nullptr) m_pJitterBuffer->Reset();
    if (m_MediaBlockList.GetCount() > 0) m_MediaBlockList.CleanList();
    const int rate = static_cast<int>(m_MediaType.nSamplesPerSec);
    if (m_pSpeedM != nullptr) DeleteISpeedMInst(m_pSpeedM);
    // The mono modifier is made anew rather than reset, and it may be null afterwards for a rate
    // it does not support. The stereo one is reset in place.
    m_pSpeedM = CreateISpeedMInst(rate);
    if (m_pStereoSpeedM != nullptr) m_pStereoSpeedM->Reset(rate);
    return 0;
}

// Takes the data lock first and the codec lock second, as DestroyAudioCodec does; taking them the
// other way round elsewhere could deadlock. Going from 48000 to 16000 Hz drops the decoder, while
// a change from one to two channels at the same rate keeps it.
int CQixAePlaybackChannel::SetMediaType(const QixWaveFormat& format) {
    DataLock lock(*this);
    std::lock_guard<std::recursive_mutex> codec(m_CodecSwapLock);
    // Read before the base call, which overwrites m_MediaType when it succeeds.
    const uint32_t before = m_MediaType.nSamplesPerSec;
    const int ret = CQixAeAudioChannel::SetMediaType(format);
    // The decoder decodes at the media rate it was made for: the next packet
    // makes one at the new rate.
    if (ret == 0 && format.nSamplesPerSec != before && m_pCodecInst != nullptr) DestroyAudioCodec();
    return ret;
}

int CQixAePlaybackChannel::SetCodecInst(const tagQixAECodecInst& codec) {
    std::lock_guard<std::recursive_mutex> swap(m_CodecSwapLock);
    return SetCodecInstLocked(codec);
}

// The caller must hold m_CodecSwapLock. Frees an active prebuilt decoder here because the base
// knows nothing of builds and would destroy m_pCodecInst on its own.
int CQixAePlaybackChannel::SetCodecInstLocked(const tagQixAECodecInst& codec) {
    uint32_t frameMs = 0;
    // A record the base refuses leaves the current decoder as it is.
    if (m_pActiveBuild != nullptr && CodecFrameMs(codec, frameMs)) {
        m_pCodecInst = nullptr;
        FreeDecoderBuild(m_pActiveBuild);
        m_pActiveBuild = nullptr;
    }
    return CQixAeAudioChannel::SetCodecInst(codec);
}

// Removes the decoder whichever way it was made. The result is the codec library's for a decoder
// the channel owns directly, and 0 for one from a build or when there is none.
int CQixAePlaybackChannel::DestroyAudioCodec() {
    DataLock lock(*this);
    std::lock_guard<std::recursive_mutex> codec(m_CodecSwapLock);
    // With payload type -1 the descriptor matches no real codec, so the next packet's codec counts
    // as a change and a decoder gets made again.
    ClearCodecDescriptor(m_CodecType);
    int ret = 0;
    if (m_pActiveBuild != nullptr) {
        m_pCodecInst = nullptr;
        FreeDecoderBuild(m_pActiveBuild);
        m_pActiveBuild = nullptr;
    }
    // Reached with an instance only when it did not come from a build, since the branch above has
    // cleared the pointer otherwise.
    if (m_pCodecInst != nullptr) {
        ret = DestroyQixAECodecInstance(m_pCodecInst);
        m_pCodecInst = nullptr;
    }
    return ret;
}

bool CQixAePlaybackChannel::IsKnownPayloadType(uint8_t payloadType) {
    // The codec table is fixed: read it once.
    static const std::vector<bool> known = [] {
        // One entry for each value a uint8_t can take, so the lookup below needs no range check.
        std::vector<bool> k(256, false);
        int count = 0;
        // If the table cannot be read, all entries stay false and InputRtpData refuses every
        // packet.
        if (QixAEGetSupportedCodecNum(&count) == 0) {
            for (int i = 0; i < count; ++i) {
                tagQixAECodecInst c;
                if (EnumerateQixAECodec(&c, i) == 0 && c.pltype >= 0 && c.pltype < 256) k[static_cast<size_t>(c.pltype)] = true;
            }
        }
        return k;
    }();
    return known[payloadType];
}

// Entry point for the network thread. After the checks it measures the packet's duration and
// optionally records it, then passes it to the jitter buffer whole or split into frames, depending
// on payload type. The decoder-refresh flag is cleared before the refresh runs, so a request
// raised meanwhile is kept for the next packet.
int CQixAePlaybackChannel::InputRtpData(QIX_RtpMediaData* packet, QIXAENetworkStat* netStat) {
    // Outside input: refuse what would make a later step read through a null payload.
    if (packet == nullptr || (packet->pPayload == nullptr && packet->dwPayloadLen > 0)) return TAV_E_POINTER;
    // Checked before Start(), so a packet of an unknown type cannot start an idle channel.
    if (!IsKnownPayloadType(packet->byPayloadType)) return TAV_E_UNSUPPORTED_VALUE;
    // The first accepted packet starts the channel from any other status, paused included.
    if (GetStatus() != kQixAeChannelStarted) Start();
    // Replaces, off the render thread, the decoders it took or handed back.
    if (m_bDecoderRefreshDue.exchange(false, std::memory_order_acq_rel)) RefreshDecoders();
    if (CounterHitsOne(g_inputTraceCounter, 5120)) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InputRtpData"
                                << ", ReceivedPacketNum(depacketized) = " << ReceivedPacketNum()
                                << ", channelId = " << m_nChannelId);
    }
    // Held until the function returns: it keeps the repacketizer, the recorder and the order of
    // input to one thread at a time, and Stop() takes it to flush the recorder.
    std::lock_guard<std::mutex> input(m_InputMutex);
    packet->dwDurationMs = 0;
    // The codec lock keeps the decoder and m_CodecType from being swapped while they are read. It
    // is a unique_lock so that it can be released before the packet is split and stored, which
    // would otherwise hold up a decoder change.
    std::unique_lock<std::recursive_mutex> codecLock(m_CodecSwapLock);
    if (m_pCodecInst != nullptr && packet->pPayload != nullptr) {
        uint32_t duration = 0;
        // The duration stays 0 when there is no decoder yet or the decoder cannot read the
        // payload; the packet is still passed on.
        if (m_pCodecInst->GetPacketDuration(packet->pPayload, packet->dwPayloadLen, m_MediaType.nSamplesPerSec,
                                            &duration) == 0) {
            packet->dwDurationMs = duration;
        }
    }
    // Recording is limited to channel 0 of identity kind 0. The recorder is created on the first
    // packet that needs it, and a failed allocation is tried again with the next one.
    if (m_bAudioRTPInfoDump && IdentityKind() == 0 && m_nChannelId == 0) {
        if (m_pRtpInfoCollector == nullptr) {
            m_pRtpInfoCollector = new (std::nothrow) CRtpPacketInfoCollector();
            if (m_pRtpInfoCollector != nullptr) {
                m_pRtpInfoCollector->Init(static_cast<unsigned>(m_nChannelId), m_uCallId, m_nRtpInfoMinutes);
            }
        }
        if (m_pRtpInfoCollector != nullptr && m_pRtpInfoCollector->IsCollectionActive()) {
            m_pRtpInfoCollector->CollectRtpPacket(packet, static_cast<unsigned>(NowMs()), &m_CodecType);
        }
    }
    codecLock.unlock();
    switch (packet->byPayloadType) {
        case 105:
        case 106:
            SetRepacketizerByPayload(packet->byPayloadType);
            return InputOrbianPackets(packet, netStat);
        case 101:
            // The repacketizer is needed even when the packet goes on whole, because
            // ClassifyOpusPayload asks it to classify the payload.
            SetRepacketizerByPayload(101);
            ClassifyOpusPayload(packet);
            if (m_bEnableOpusLongRed) {
                SetRepacketizerByPayload(101);
                // Set for each packet, since the repacketizer may just have been replaced and a
                // new one has not been given this option.
                if (m_pRepacketizer != nullptr) m_pRepacketizer->SetInputOption(1, &m_bDREDDecStatusByPerf, 1);
                return InputOpusPackets(packet, netStat);
            }
            return SendWholeToJitterBuffer(packet, netStat);
        default:
            return SendWholeToJitterBuffer(packet, netStat);
    }
}

// Only keeps count of the payloads classified 0 and 1; other answers are not counted, and none
// affects how the packet is routed.
void CQixAePlaybackChannel::ClassifyOpusPayload(const QIX_RtpMediaData* packet) {
    if (m_pRepacketizer == nullptr || packet->pPayload == nullptr || packet->dwPayloadLen == 0) return;
    const int c = m_pRepacketizer->ClassifyPayload(packet->pPayload, packet->dwPayloadLen);
    if (c == 0) m_nClassifyZeroCount.fetch_add(1, std::memory_order_relaxed);
    else if (c == 1) m_nClassifyOneCount.fetch_add(1, std::memory_order_relaxed);
}

int CQixAePlaybackChannel::SendWholeToJitterBuffer(QIX_RtpMediaData* packet, QIXAENetworkStat* netStat) {
    if (m_pJitterBuffer == nullptr) return -1;
    return StoreRecord(packet, netStat);
}

// Needs a non-null m_pJitterBuffer; both callers check it first. A payload of exactly kMaxPayload
// bytes is already refused.
int CQixAePlaybackChannel::StoreRecord(QIX_RtpMediaData* record, QIXAENetworkStat* netStat) {
    // The buffer keeps payloads below its slot size and drops larger ones
    // with a success code; the caller hears of it here instead.
    if (record->dwPayloadLen >= audio_jitter_buffer::CQixAERTPSample::kMaxPayload) return TAV_E_BUFFER_TOO_SMALL;
    const int ret = m_pJitterBuffer->InputPacket(record, netStat);
    // Counts each record handed to the buffer, whatever the buffer answered, but not those refused
    // for size above. A packet split into three frames adds 3. HaveAudioSlidePacketsInLast5s
    // watches this figure for changes.
    m_nReceivedPacketNum.fetch_add(1, std::memory_order_relaxed);
    return ret;
}

// Makes sure the repacketizer fits both the payload type and the version of the current decoder. A
// matching one is kept, so its state survives from packet to packet; otherwise it is destroyed and
// a new one is created and configured.
int CQixAePlaybackChannel::SetRepacketizerByPayload(int payloadType) {
    // Stays 0 without a decoder. A repacketizer made at that point is replaced once a decoder
    // reports a different version.
    uint8_t codecVersion = 0;
    {
        std::lock_guard<std::recursive_mutex> codec(m_CodecSwapLock);
        if (m_pCodecInst != nullptr) m_pCodecInst->GetVersion(&codecVersion);
    }
    if (m_pRepacketizer != nullptr) {
        int current = -1;
        bool destroy = false;
        if (m_pRepacketizer->GetPayloadType(&current) == 0 && current != payloadType) {
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetRepacketizerByPayload, payloadType change, current payloadType = "
                                    << current << ", target payloadType = " << payloadType);
            destroy = true;
        } else {
            uint8_t version = 0;
            m_pRepacketizer->GetVersion(&version);
            if (version != codecVersion) {
                QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetRepacketizerByPayload, opus version mismatch, repacketizer="
                                        << static_cast<unsigned>(version) << ", codec=" << static_cast<unsigned>(codecVersion)
                                        << ", recreating");
                destroy = true;
            }
        }
        if (!destroy) return 0;
        const int ret = DestroyQixAERepacketizerInstance(m_pRepacketizer);
        // Cleared even when the destruction reports an error, so the old pointer is not used again
        // and the next call creates a new instance.
        m_pRepacketizer = nullptr;
        if (ret != 0) return ret;
    }
    const int created = CreateQixAERepacketizerInstance(&m_pRepacketizer, payloadType, codecVersion);
    if (created != 0) return created;
    // Creation can succeed without delivering an instance. That is no error here: the users of
    // m_pRepacketizer test for null, and SplitPacket then yields no frames.
    if (m_pRepacketizer == nullptr) return 0;
    m_pRepacketizer->SetPayloadType(payloadType);
    tagQixAECodecInst codec;
    FindCodecDescriptor(payloadType, codec);
    tagQixAERepacketizerConfig config{};
    config.nMaxBufferMs = 5000;
    config.nClockRate = static_cast<uint32_t>(codec.plfreq);
    // Samples per frame turned into milliseconds: 960 samples at 48000 Hz give 960 * 1000 / 48000
    // = 20. The test avoids a division by zero when the descriptor has no rate.
    config.nFrameMs = codec.plfreq > 0 ? static_cast<uint32_t>(codec.pacsize * 1000 / codec.plfreq) : 0;
    config.nMaxPacketMs = 120;
    config.bEnable = 1;
    const int ret = m_pRepacketizer->Initialize(config);
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetRepacketizerByPayload, Initialize repacketizer, return is " << ret);
    return ret;
}

// Has the repacketizer cut the packet into frames, each of which the functor turns into a record
// with its own payload, then stores them all. Runs under the input lock of InputRtpData. Without a
// repacketizer the list stays empty and the answer is -1.
template <class Functor>
int CQixAePlaybackChannel::SplitPacket(const QIX_RtpMediaData* packet, QIXAENetworkStat* netStat) {
    if (packet == nullptr) return -1;
    const uint64_t now = NowMs();
    std::vector<QIX_RtpMediaData> records;
    if (m_pRepacketizer != nullptr) {
        m_pRepacketizer->Repacketize(packet->dwAudioCsi, packet->dwSSRC, packet->wSequence, packet->dwTimestamp,
                                     packet->dwPayloadLen, packet->pPayload, now, Functor{packet, &records});
    }
    return StoreSplitRecords(records, netStat);
}

int CQixAePlaybackChannel::InputOrbianPackets(const QIX_RtpMediaData* packet, QIXAENetworkStat* netStat) {
    return SplitPacket<tagOrbianPacketFunctor>(packet, netStat);
}

int CQixAePlaybackChannel::InputOpusPackets(const QIX_RtpMediaData* packet, QIXAENetworkStat* netStat) {
    return SplitPacket<tagOpusPacketFunctor>(packet, netStat);
}

int CQixAePlaybackChannel::StoreSplitRecords(std::vector<QIX_RtpMediaData>& records, QIXAENetworkStat* netStat) {
    if (m_pJitterBuffer == nullptr) {
        // The records do not free their payloads themselves, so they are released here by hand
        // before giving up.
        for (QIX_RtpMediaData& r : records) FreeRecord(r);
        return -1;
    }
    // A split packet answers 0 when the jitter buffer took any of its frames,
    // else the last refusal (-1 when the repacketizer gave no frame).
    int result = -1;
    bool stored = false;
    // Works from the back of the list, so the last frame the repacketizer delivered enters the
    // jitter buffer first, and removing a record never moves the others.
    while (!records.empty()) {
        QIX_RtpMediaData& r = records.back();
        const int ret = StoreRecord(&r, netStat);
        // Once one frame is stored, later refusals no longer matter: refused, stored, refused
        // gives 0. The record is freed either way.
        if (ret == 0) stored = true;
        else if (!stored) result = ret;
        FreeRecord(r);
        records.pop_back();
    }
    return stored ? 0 : result;
}

// Applies to identity kind 3; other kinds always get true and leave the counters untouched. Time
// is measured in calls, not by a clock: 500 calls in a row without a new packet make 5 s if there
// is one call every 10 ms.
bool CQixAePlaybackChannel::HaveAudioSlidePacketsInLast5s() {
    if (IdentityKind() != 3) return true;
    const uint32_t received = ReceivedPacketNum();
    bool answer = true;
    if (received == m_nLastPacketNum) {
        // Stops at 500, so the counter cannot overflow in a long silence. The 499th idle call
        // still answers true and the 500th false; a single new packet sets it back to 0.
        if (m_nIdlePulls < 500) ++m_nIdlePulls;
        answer = m_nIdlePulls < 500;
    } else {
        m_nIdlePulls = 0;
    }
    m_nLastPacketNum = received;
    return answer;
}

// The returned factory gives null for an index outside 0..kMaxChannelId, for a rate outside
// 8000..96000 Hz and when memory runs out, so its caller must check. The caller owns the channel,
// which is not yet started.
ulmarin::CodecPlaybackSourceFactory MakeQixAePlaybackChannelFactory() {
    return [](int index, const QixWaveFormat& format, bool shareLock, uint32_t callId) -> ulmarin::ICodecPlaybackSource* {
        if (index < 0 || index > CQixAePlaybackChannel::kMaxChannelId) return nullptr;
        if (format.nSamplesPerSec < 8000 || format.nSamplesPerSec > 96000) return nullptr;
        return new (std::nothrow) CQixAePlaybackChannel(index, format, shareLock, callId);
    };
}
