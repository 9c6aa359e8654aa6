// Send channel: construction, capture intake with gain ramp and mute, RTP
// stamping and transports, send codec selection with the delayed switch.
#include "codecchannel/QixAeRecordChannel.h"

#include <algorithm>
#include <cstring>

#include "codecchannel/QixAeRecordChannelEncoderThread.h"
#include "codecchannel/SendStageSamples.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrSampleConvert.h"
#include "moru/MrTime.h"

namespace {

using ulmarin::send_stage::IsNeuralCodec;

// Paces the delayed-switch warning over all channels: 1..75.
std::atomic<int> g_delaySwitchWarning{0};

}  // namespace

// The encoder thread is started last because it receives this object and its pass uses the fields
// set before it. An empty or null suffix leaves the thread name "a-enc"; "record" gives
// "a-enc-record".
CQixAeRecordChannel::CQixAeRecordChannel(int channelId, const QixWaveFormat& format, unsigned ssrc, unsigned callId,
                                         const char* threadSuffix)
    : CQixAeAudioChannel(channelId, format, callId) {
    m_strThreadName = "a-enc";
    if (threadSuffix != nullptr && threadSuffix[0] != '\0') {
        m_strThreadName += "-";
        m_strThreadName += threadSuffix;
    }
    std::memset(m_EncodeOutput, 0, sizeof m_EncodeOutput);
    ClearCodecDescriptor(m_PendingCodec);
    // The process-wide random generator is left alone: other users of
    // rand() would see their sequence restart with every channel.
    if (ssrc == 0) {
        // UINT64_MAX means no mock clock is set. With a mock clock the picked SSRC follows from
        // the mock time and can be repeated; either way only the low 16 bits are kept, so it lies
        // in 0..65535.
        const uint64_t mock = get_mock_time();
        const uint64_t tick = mock != UINT64_MAX ? mock : low_tick_policy::now();
        ssrc = static_cast<unsigned>(tick & 0xFFFFu);
    }
    m_dwRTPSSRC.store(ssrc);
    unsigned now = 0;
    GetClientCurrentTime(now);
    m_dwLastIncreaseTC = now;
    m_wRTPSequence = static_cast<uint16_t>(now & 0xFFFFu);
    // Until a codec supplies its clock rate the timestamp base assumes 48 ticks per millisecond: a
    // wall clock of 1000 ms gives 48000. The product wraps modulo 2^32, which RTP timestamps
    // allow.
    m_dwResetTC = now * 48u;
    m_dwRTPTimeStamp = m_dwResetTC;
    m_dwIntervalCount = 0;
    // Start values only; _SetSendCodec computes the real frame length from the media format and
    // the codec's frame duration.
    m_uFrameLength = 20;
    m_uSendFrameDurationMs = 20;
    m_bMarkerPending = true;
    m_uEncoderChannels = 1;
    m_uLastEncodedType = 2;
    m_pEncodeStartTime = new uint64_t(0);
    ResetChannelMetricsRecord();
    m_ChannelMetrics.restart = 0;
    CreateEncodethread();
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::CQixAeRecordChannel(), m_pThread = "
                            << static_cast<const void*>(m_pThread) << ", m_dwLastIncreaseTC = " << m_dwLastIncreaseTC
                            << ", m_dwResetTC = " << m_dwResetTC);
}

// The order matters: configuration callbacks stop first, then the encoder thread is joined, and
// only then do the transports and the codec instance go, because the thread's pass uses both.
CQixAeRecordChannel::~CQixAeRecordChannel() {
    // Configuration callbacks capture this channel: none may run once its
    // members start going away.
    m_ConfigHelper.UnsubscribeAll();
    m_ShareConfigHelper.UnsubscribeAll();
    DestroyEncodeThread();
    {
        std::lock_guard<std::recursive_mutex> g(m_TransportLock);
        m_pTransport = nullptr;
    }
    ClearTransport();
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        if (m_pCodecInst != nullptr) {
            DestroyQixAECodecInstance(m_pCodecInst);
            m_pCodecInst = nullptr;
        }
        m_EncodeBuffer.pInput = nullptr;
        m_EncodeBuffer.pOutput = nullptr;
    }
    m_MediaBlockList.CleanList();
    delete m_pEncodeStartTime;
    m_pEncodeStartTime = nullptr;
}

// Clears the whole record, the restart mark included, so a caller that wants a restart value must
// set it after this call, as the constructor and Start do.
void CQixAeRecordChannel::ResetChannelMetricsRecord() {
    m_ChannelMetrics = QixAEChannelMetricsInfo{};
    m_ChannelMetrics.noise_removal_status = -1;
    m_ChannelMetrics.talker_mode_status = -1;
}

void CQixAeRecordChannel::SetChannelMetricsSink(IQixAudioMetricsDataSink* sink) {
    CQixAeAudioChannel::SetChannelMetricsSink(sink);
}

void CQixAeRecordChannel::SendMetrics(QIXAEMetricsType type, const void* data, int size) {
    // The sink is read once so that the test and the call use the same pointer. Without a sink the
    // record is dropped.
    IQixAudioMetricsDataSink* sink = m_pMetricsSink;
    if (sink != nullptr) sink->OnMetricsDataChanged(type, data, size);
}

int CQixAeRecordChannel::OnSPCStatusChanged(int status, int level) {
    m_nSpcStatus.store(status, std::memory_order_relaxed);
    m_nSpcLevel.store(level, std::memory_order_relaxed);
    // The performance status chooses the noise removal's network profile.
    return m_Bnr.OnSPCStatusChanged(status, level);
}

// Returns 0 also when the thread could not be created; m_pThread then stays null, which is what
// callers have to test. A second call with a live thread does nothing.
int CQixAeRecordChannel::CreateEncodethread() {
    if (m_pThread != nullptr) return 0;
    CQixAeEncoderThread* t = new CQixAeEncoderThread(this, m_uCallId);
    if (t->Create(m_strThreadName.c_str(), 1, 1, false) != 0) {
        QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::CreateEncodethread(), create thread fail");
        delete t;
        return 0;
    }
    // The thread's start-up empties the queue and zeroes its totals: blocks
    // may be queued only after it.
    t->WaitUntilStarted();
    m_pThread = t;
    return 0;
}

// Stop only asks the loop to end, Join waits for it, and Terminate is the last resort when the
// join fails. The join result is returned. Afterwards m_pThread is null, so a repeated call does
// nothing and CreateEncodethread may start a new thread.
int CQixAeRecordChannel::DestroyEncodeThread() {
    if (m_pThread == nullptr) return 0;
    int ret = m_pThread->Stop();
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::DestroyEncodeThread(), Stop = " << ret);
    int join = m_pThread->Join();
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::DestroyEncodeThread(), Join = " << join);
    if (join != 0) m_pThread->Terminate();
    // The thread object ran its loop to the end; deleting it releases what
    // is still queued.
    delete m_pThread;
    m_pThread = nullptr;
    return join;
}

// The sum is formed in 64 bits and then cut to 32, so the value wraps about every 49.7 days and
// must be compared by wrapping subtraction. For example 5 s and 250000 us give 5250. A failed
// clock read yields 0.
void CQixAeRecordChannel::GetClientCurrentTime(unsigned& ms) {
    const MrWallTime t = mr_get_wall_time();
    if (t.sec < 0) {
        ms = 0;
        QIXAE_TRACE(2, "gettimeofday error = " << -1);
        return;
    }
    ms = static_cast<unsigned>(static_cast<uint64_t>(t.sec) * 1000u + static_cast<uint64_t>(t.usec) / 1000u);
}

// Works on the block's samples in place, in a fixed order: external hook, gain step, mute or
// scaling, queueing. The hook therefore sees the samples before gain and mute. A refused block
// returns before the gain step, so the ramp stands still while the channel is not started.
int CQixAeRecordChannel::OnCaptureData(int channelId, CQixAeMediaBlock* block) {
    QIXAE_TRACE_HOT_THIS(m_intakeTrace, 4, "CQixAeRecordChannel::OnCaptureData(), channelId = " << channelId
                                                                            << ", block = " << static_cast<void*>(block));
    if (m_uStatus != kQixAeChannelStarted) return static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE);
    if (block == nullptr || block->GetWritePtr() <= block->GetReadPtr()) return static_cast<int>(TAV_E_INVALIDARG);
    unsigned char* data = block->GetReadPtr();
    const uint32_t bytes = block->GetLength();
    // The flag is tested first so that the lock is not touched when no hook is in use. The pointer
    // is tested again under the lock, since it may have been taken away after the flag was read.
    if (m_bExternalProcess.load(std::memory_order_acquire) && m_ExternalProcessLock.try_lock()) {
        // Only tried: a control thread exchanging the hook makes this block
        // pass without it rather than stall the capture thread.
        if (m_pMediaProcess != nullptr) {
            m_pMediaProcess->ProcessMediaData(m_nChannelId, data, bytes, block->GetFormat());
        }
        m_ExternalProcessLock.unlock();
    }
    // The gain moves once per block towards the target, by 0.01 upwards and 0.025 downwards, to
    // avoid audible jumps. With 10 ms blocks, going from 0.5 to 1.0 takes about 50 blocks or half
    // a second, and from 1.0 to 0.0 about 40 blocks.
    const float target = m_fLinearGain;
    float a = m_fCurrentGain;
    if (static_cast<double>(target) > static_cast<double>(a) + 0.01) {
        a = a + 0.01f;
    } else if (static_cast<double>(target) + 0.025 < static_cast<double>(a)) {
        a = a - 0.025f;
    } else {
        // Within one step of the target the gain takes the target's exact value, so no rounding
        // residue is left and the comparison with 1.0f below can succeed.
        a = target;
    }
    m_fCurrentGain = a;
    // The ramp has already advanced at this point, so it goes on during a mute and the sound
    // returns at the gain reached by then. Muted blocks are still queued as silence, which keeps
    // the encoder supplied.
    if (m_bDigitalMute != 0) {
        std::memset(data, 0, bytes);
    } else if (a != 1.0f) {
        // At unity gain every 16-bit sample converts back to itself (exact
        // in float, within range, no fraction to truncate): nothing to do.
        int16_t* s = reinterpret_cast<int16_t*>(data);
        const uint32_t n = bytes / 2;
        for (uint32_t i = 0; i < n; ++i) s[i] = mr_sample::FloatToS16(s[i], a, mr_sample::Rounding::kTowardZero);
    }
    if (m_pThread != nullptr) m_pThread->PushPacket(block);
    return 0;
}

// An incomplete format is refused before any field changes, so m_MediaType keeps its last usable
// values.
int CQixAeRecordChannel::UpdateDataFormatByMediaBlockParam(CQixAeMediaBlock* block) {
    if (block == nullptr) return static_cast<int>(TAV_E_POINTER);
    const QixWaveFormat& f = block->GetFormat();
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.wBitsPerSample == 0) {
        return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    }
    // _SetSendCodec derives the frame length from it on a control thread.
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    m_MediaType.nChannels = f.nChannels;
    m_MediaType.nSamplesPerSec = f.nSamplesPerSec;
    m_MediaType.wBitsPerSample = f.wBitsPerSample;
    m_MediaType.bNonInterleaved = f.bNonInterleaved;
    // Bytes of one sample instant over all channels: 2 channels of 16 bits give 4, and at 48000 Hz
    // the next line then gives 192000 bytes per second.
    m_MediaType.nBlockAlign = static_cast<uint16_t>(uint32_t{f.nChannels} * f.wBitsPerSample / 8);
    m_MediaType.nAvgBytesPerSec = static_cast<uint32_t>(m_MediaType.nBlockAlign) * f.nSamplesPerSec;
    return 0;
}

// ---------------------------------------------------------------- RTP

// The codec fields are read under the codec lock: a control thread may
// switch the codec while the pass steps the timestamp.
void CQixAeRecordChannel::IncreaseTimeStamp() {
    int32_t pacsize = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        pacsize = m_CodecType.pacsize;
    }
    m_dwIntervalCount += 1;
    // The timestamp is computed from the packet count instead of being added up: with base 48000
    // and pacsize 960 the third packet gets 48000 + 3 * 960 = 50880. A changed pacsize would
    // revalue all earlier intervals too, which is why a codec switch requests a rebase.
    m_dwRTPTimeStamp = m_dwIntervalCount * static_cast<uint32_t>(pacsize) + m_dwResetTC;
    // The drift against the wall clock is checked every 100 packets, which is 2 seconds with 20 ms
    // packets, or at once when a rebase was requested.
    if (m_dwIntervalCount % 100 == 0 || m_bResetRTPParam.load(std::memory_order_acquire)) ResetRTPParam();
}

// Sets the RTP timestamp base to the wall clock when asked to, or when the stream has drifted more
// than 60 ms from it. At 48000 Hz, a wall clock of 10000 ms is 480000 ticks; a timestamp of 476160
// is 3840 ticks or 80 ms behind, so the base becomes 480000.
void CQixAeRecordChannel::ResetRTPParam() {
    unsigned now = 0;
    GetClientCurrentTime(now);
    int32_t plfreq = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        plfreq = m_CodecType.plfreq;
    }
    // Clock ticks per millisecond. It is 0 without a valid clock rate, and the test below then
    // keeps the divisions from running.
    const uint32_t k = plfreq > 0 ? static_cast<uint32_t>(plfreq) / 1000u : 0u;
    int32_t timeDiff = 0;
    int32_t drift = 0;
    const bool requested = m_bResetRTPParam.load(std::memory_order_acquire);
    if (k != 0) {
        // Both the product and the differences wrap modulo 2^32; reading the difference as signed
        // gives the right small drift even when one of the values has just wrapped.
        const uint32_t t = now * k;
        timeDiff = static_cast<int32_t>(t - m_dwResetTC) / static_cast<int32_t>(k);
        drift = static_cast<int32_t>(t - m_dwRTPTimeStamp) / static_cast<int32_t>(k);
        if (drift >= -60 && drift <= 60 && !requested) return;
    } else if (!requested) {
        // Without a clock rate no drift can be measured, so only an explicit request goes on; the
        // base then becomes 0.
        return;
    }
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::ResetRTPParam(),start, currentTC:"
                            << now << ", m_dwRTPTimeStamp:" << m_dwRTPTimeStamp << ", m_dwResetTC(TS):" << m_dwResetTC
                            << ", m_CodecType.plfreq:" << plfreq << ", m_dwLastIncreaseTC:"
                            << m_dwLastIncreaseTC << ", timediff:" << timeDiff << " ms, TimeDrift:" << drift
                            << ", m_wRTPSequence:" << m_wRTPSequence << ", m_dwIntervalCount:" << m_dwIntervalCount
                            << ", m_bResetRTPParam:" << requested);
    m_bResetRTPParam.store(false, std::memory_order_release);
    m_dwLastIncreaseTC = now;
    m_dwResetTC = k * now;
    // The count must restart together with the base, because IncreaseTimeStamp adds count times
    // pacsize to it. The sequence number is not touched, so a rebase does not look like packet
    // loss to a receiver.
    m_dwIntervalCount = 0;
    m_dwRTPTimeStamp = m_dwResetTC;
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::ResetRTPParam(), done, currentTC:"
                            << now << ", m_dwRTPTimeStamp:" << m_dwRTPTimeStamp << ", m_dwResetTC(TS):" << m_dwResetTC
                            << ", m_CodecType.plfreq:" << plfreq << ", m_dwLastIncreaseTC:"
                            << m_dwLastIncreaseTC << ", timediff:" << timeDiff << " ms, TimeDrift:" << drift
                            << ", m_wRTPSequence:" << m_wRTPSequence << ", m_dwIntervalCount:" << m_dwIntervalCount
                            << ", m_bResetRTPParam:" << false);
}

// Only the registered list is served here, not the single pointer set by SetTranport. Results of
// the transports are not collected and the return value is 0. The lock is recursive, so a
// transport may add or remove entries from inside its call.
int CQixAeRecordChannel::SendPacketToTransport(int channelId, QIX_RtpMediaData* packet) {
    std::lock_guard<std::recursive_mutex> g(m_TransportLock);
    // Index walk: a transport that changes the list from inside its call
    // cannot make the walk read past the end.
    for (size_t i = 0; i < m_Transports.size(); ++i) {
        IQixAeTransport* t = m_Transports[i];
        if (t != nullptr) t->SendRtpPacket(channelId, packet);
    }
    return 0;
}

// A transport is listed at most once, so that it does not get the same packet twice. A null
// pointer is not refused here; the sending walk skips it.
int CQixAeRecordChannel::AddTransport(IQixAeTransport* transport) {
    std::lock_guard<std::recursive_mutex> g(m_TransportLock);
    if (std::find(m_Transports.begin(), m_Transports.end(), transport) != m_Transports.end()) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::AddTransport(), all ready exits, pTransport = "
                                << static_cast<void*>(transport) << ", Count = " << m_Transports.size());
        return 0;
    }
    m_Transports.push_back(transport);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::AddTransport(), add new transport, pTransport = "
                            << static_cast<void*>(transport) << ", Count = " << m_Transports.size());
    return 0;
}

// Shares its lock with the sending walk: a removal from another thread waits until a walk in
// progress has ended, and later walks no longer reach the transport. An unknown pointer is only
// traced.
int CQixAeRecordChannel::RemoveTransport(IQixAeTransport* transport) {
    std::lock_guard<std::recursive_mutex> g(m_TransportLock);
    auto it = std::find(m_Transports.begin(), m_Transports.end(), transport);
    if (it != m_Transports.end()) {
        m_Transports.erase(it);
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::RemoveTransport(), remote transport, pTransport = "
                                << static_cast<void*>(transport) << ", Count = " << m_Transports.size());
    } else {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::RemoveTransport(), do not exist, pTransport = "
                                << static_cast<void*>(transport) << ", Count = " << m_Transports.size());
    }
    return 0;
}

void CQixAeRecordChannel::SetTranport(IQixAeTransport* transport) {
    std::lock_guard<std::recursive_mutex> g(m_TransportLock);
    m_pTransport = transport;
}

// Empties the registered list only; the pointer set by SetTranport stays, which is why the
// destructor resets it separately.
int CQixAeRecordChannel::ClearTransport() {
    std::lock_guard<std::recursive_mutex> g(m_TransportLock);
    m_Transports.clear();
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::ClearTransport(), clear all transport.");
    return 0;
}

size_t CQixAeRecordChannel::GetTransportCount() {
    std::lock_guard<std::recursive_mutex> g(m_TransportLock);
    return m_Transports.size();
}

int CQixAeRecordChannel::Start() {
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::Start() is called.");
    bool haveCodec = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        haveCodec = m_pCodecInst != nullptr;
    }
    if (!haveCodec) {
        // Opus by default; a codec table without it starts with no codec.
        tagQixAECodecInst c;
        int ret = FindCodecDescriptor(kOpusPayloadType, c);
        // An unsupported payload type is not an error here: the channel goes on without a codec.
        // Other lookup errors end the start before the status changes.
        if (ret != 0 && ret != static_cast<int>(TAV_E_UNSUPPORTED_VALUE)) return ret;
        if (ret == 0) {
            // No delay is asked for, so the switch is not postponed and the codec is applied
            // within this call.
            ret = SetSendCodec(c, false);
            if (ret != 0) {
                QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::Start(),set default code error = " << ret);
                return ret;
            }
        }
    }
    UpdateSSRC(m_dwRTPSSRC.load());
    ResetChannelMetricsRecord();
    // Must follow the reset, which would clear the mark again.
    m_ChannelMetrics.restart = 1;
    SetChannelMetricsInfo(true, &m_ChannelMetrics);
    // The encoder thread may be in the middle of a pass over a block queued
    // before the stop: the RTP state and the pass counters are its own, so
    // it restarts them itself before its next pass (TakeRestart).
    m_bRestartPending.store(true, std::memory_order_release);
    // Set last: OnCaptureData refuses blocks until this status, so the restart request is already
    // raised when the first new block reaches the queue.
    SetStatus(kQixAeChannelStarted);
    return 0;
}

// Encoder thread, at the start of a pass: what Start asked for. The first
// packet after it rebases the stream on the wall clock (frame counter 0).
void CQixAeRecordChannel::TakeRestart() {
    // The exchange reads and clears the request in one step. Several starts before a pass lead to
    // one restart, and a start arriving during the restart is left for the next pass.
    if (!m_bRestartPending.exchange(false, std::memory_order_acq_rel)) return;
    ResetRTPParam();
    m_uFrameCounter.store(0, std::memory_order_release);
    m_passCountWith = m_passMsWith = m_passCountWithout = m_passMsWithout = 0;
}

// ---------------------------------------------------------------- codec selection

int CQixAeRecordChannel::SetDelaySwitchConfig(const tagQixAECodecInst& codec, bool isDelay) {
    {
        // The codec, the flag and the countdown change under one lock, so the encoder thread
        // cannot pair a new codec with an old flag. A newer request replaces the pending one and
        // gets the full 150 frames again. With isDelay false the stored codec is not used, because
        // DelaySwitchCodec returns on the cleared flag.
        std::lock_guard<std::recursive_mutex> g(m_DelaySwitchLock);
        ClearCodecDescriptor(m_PendingCodec);
        m_bIsDelay = false;
        m_nDelaySwitchCountdown = kDelaySwitchFrames;
        m_PendingCodec = codec;
        m_bIsDelay = isDelay;
    }
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetDelaySwitchConfig(), payload type = " << codec.pltype
                                                                                      << ", isDelay = " << isDelay);
    return 0;
}

// Runs on control threads through SetSendCodec and on the encoder thread through DelaySwitchCodec.
// The request passes the same-codec test, the postponement and the descriptor checks before the
// codec is touched. A return of 0 covers an applied, an unneeded and a postponed switch alike.
int CQixAeRecordChannel::_SetSendCodec(const tagQixAECodecInst& codec) {
    bool same = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        same = IsSameCodecInst(codec);
    }
    if (same) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::_SetSendCodec(), Shouldn't set the same codec, payload type = "
                                << codec.pltype);
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_DelaySwitchLock);
        const float level = m_fEncodedLevel.load(std::memory_order_relaxed);
        // While speech is loud enough and frames remain, the switch is left to DelaySwitchCodec.
        // That method clears m_bIsDelay before it calls here; otherwise its own call would be
        // postponed again.
        if (m_bIsDelay && level >= kSilenceLevel && m_nDelaySwitchCountdown >= 1) {
            // Counts postponements in a cycle of 1 to 75 and warns only at 1: the first (0 to 1),
            // then again when 75 goes back to 1. The exchange loop keeps the count right when
            // several channels step it together.
            int expected = g_delaySwitchWarning.load();
            int next = 0;
            do {
                next = expected >= 75 ? 1 : expected + 1;
            } while (!g_delaySwitchWarning.compare_exchange_weak(expected, next));
            if (next == 1) {
                QIXAE_TRACE_THIS(1, "CQixAeRecordChannel::_SetSendCodec(), Shouldn't set to Orbian when encodedLevel = "
                                        << level << ", delaySwitchCountdown = " << m_nDelaySwitchCountdown);
            }
            return 0;
        }
    }
    // A descriptor without a clock rate or frame gives no frame geometry;
    // it is refused before the current codec is touched.
    if (codec.plfreq <= 0 || codec.pacsize <= 0 || codec.channels <= 0) {
        QIXAE_TRACE_THIS(1, "CQixAeRecordChannel::_SetSendCodec(), invalid descriptor, plfreq = "
                                << codec.plfreq << ", pacsize = " << codec.pacsize << ", channels = " << codec.channels);
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    // A packet longer than a frame can hold (a size near 2^31 would also
    // overflow the duration) is refused the same way.
    uint32_t frameMs = 0;
    if (!CodecFrameMs(codec, frameMs)) {
        QIXAE_TRACE_THIS(1, "CQixAeRecordChannel::_SetSendCodec(), frame out of range, plfreq = "
                                << codec.plfreq << ", pacsize = " << codec.pacsize);
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    int ret = 0;
    bool orbian = false;
    uint8_t inUse = 0;
    {
        // The encoder thread switches too (delayed switch): the codec record
        // is read and written under the codec lock only.
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        // Read before SetCodecInst replaces the record, so that leaving the neural codec is
        // reported as well as entering it.
        orbian = IsNeuralCodec(codec.pltype) || IsNeuralCodec(m_CodecType.pltype);
        m_uSendFrameDurationMs = frameMs;
        // List units: bytes of one channel for mono and stereo blocks.
        const uint32_t ch = m_MediaType.nChannels == 0 ? 1u : m_MediaType.nChannels;
        // A zero channel count is taken as one to avoid dividing by zero. For 16-bit audio at
        // 48000 Hz and 20 ms, mono gives 2 / 1 and stereo 4 / 2 bytes per unit, so both need 2 *
        // 960 = 1920 units per frame; with more channels the unit is the whole block alignment.
        const uint32_t unitBytes = ch <= 2 ? m_MediaType.nBlockAlign / ch : m_MediaType.nBlockAlign;
        m_uFrameLength = unitBytes * (m_MediaType.nSamplesPerSec * frameMs / 1000u);
        ret = SetCodecInst(codec);
        m_uEncoderChannels = static_cast<uint32_t>(codec.channels);
        if (ret == 0) {
            // The new codec may have another clock rate or packet size, so the old base and packet
            // count no longer fit together.
            m_bResetRTPParam.store(true, std::memory_order_release);
            updateSendCodecInfoToStovara();
            if (m_pCodecInst != nullptr) m_pCodecInst->SetSSRC(m_dwRTPSSRC.load());
        }
        // Read after the switch, so the event tells the new state: 1 when the neural codec is now
        // in use, 0 when it was left.
        inUse = IsNeuralCodec(m_CodecType.pltype) ? 1 : 0;
    }
    if (ret == 0) {
        if (orbian) {
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::_SetSendCodec(), post message for using orbian = "
                                    << static_cast<int>(inUse));
            std::lock_guard<std::recursive_mutex> g(m_EventSinkLock);
            // The codec lock taken above is released by now, so this method does not hold it while
            // the sink runs. The byte is a local variable: the sink gets a pointer that is valid
            // only during the call.
            if (m_pEventSink != nullptr) m_pEventSink->OnAudioEngineEvent(kQixAeEventNeuralCodecInUse, &inUse, 1);
        }
        return 0;
    }
    // Only a failed switch to the neural codec raises an event; for other codecs the return value
    // alone carries the failure.
    if (IsNeuralCodec(codec.pltype)) {
        QIXAE_TRACE_THIS(1, "CQixAeRecordChannel::_SetSendCodec(), post message for setting orbian failed, rtn = "
                                << ret);
        static const uint8_t kOne = 1;
        std::lock_guard<std::recursive_mutex> g(m_EventSinkLock);
        if (m_pEventSink != nullptr) m_pEventSink->OnAudioEngineEvent(kQixAeEventNeuralCodecFailed, &kOne, 1);
    }
    return ret;
}

// The delay settings have to be stored first, because _SetSendCodec decides from them whether to
// postpone. The rate limit is then refreshed from whichever instance is current, also after a
// postponed or failed switch.
int CQixAeRecordChannel::SetSendCodec(const tagQixAECodecInst& codec, bool isDelay) {
    SetDelaySwitchConfig(codec, isDelay);
    const int ret = _SetSendCodec(codec);
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst != nullptr) {
        tagQixAEEncodePara p = EncodeParaPreset();
        m_pCodecInst->GetStatistics(&p);
        // The lower of the two rates counts: 48000 and 16000 give 16000. It is stored atomically
        // so that GetEncoderSampleRateLimit can read it without the codec lock.
        m_uEncoderRateLimit.store(std::min(p.nSampleRate, p.nEncoderSampleRate), std::memory_order_relaxed);
    }
    return ret;
}

// Carries out a postponed switch. Each call at or above the silence level uses up one of the 150
// frames, so with steady speech the 151st call switches; a quieter frame switches immediately.
// With nothing pending, or while waiting, it returns 0.
int CQixAeRecordChannel::DelaySwitchCodec() {
    tagQixAECodecInst target;
    {
        std::lock_guard<std::recursive_mutex> g(m_DelaySwitchLock);
        if (!m_bIsDelay) return 0;
        const float level = m_fEncodedLevel.load(std::memory_order_relaxed);
        if (level >= kSilenceLevel && m_nDelaySwitchCountdown > 0) {
            --m_nDelaySwitchCountdown;
            return 0;
        }
        // The request is copied and cleared under the lock, then applied after the lock is
        // released, so the delay-switch and codec locks are not held together here. A request that
        // arrives in between is stored as a new one and is not lost.
        target = m_PendingCodec;
        ClearCodecDescriptor(m_PendingCodec);
        m_bIsDelay = false;
        m_nDelaySwitchCountdown = kDelaySwitchFrames;
    }
    int32_t current = -1;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        current = m_CodecType.pltype;
    }
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::DelaySwitchCodec, current codeType = "
                            << current << ", target codeType = " << target.pltype);
    const int ret = _SetSendCodec(target);
    // A failed switch is not tried again, because the pending request was already cleared; a new
    // SetSendCodec call is needed.
    if (ret != 0) {
        QIXAE_TRACE_THIS(1, "CQixAeRecordChannel::DelaySwitchCodec, switch failed, current codeType = "
                                << current << ", target codeType = " << target.pltype
                                << ", cret = " << ret);
    }
    return ret;
}

// Copied under the codec lock, so the caller does not get a record half changed by a switch on
// another thread. While a delayed switch is pending this is still the old codec.
int CQixAeRecordChannel::GetSendCodec(tagQixAECodecInst& codec) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    AssignCodecInst(m_CodecType, codec);
    return 0;
}

// Turns false as soon as DelaySwitchCodec takes the request, which is shortly before the new codec
// is in place.
bool CQixAeRecordChannel::IsDelaySwitchPending() {
    std::lock_guard<std::recursive_mutex> g(m_DelaySwitchLock);
    return m_bIsDelay;
}
