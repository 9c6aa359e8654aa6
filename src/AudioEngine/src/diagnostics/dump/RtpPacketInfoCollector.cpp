#include "diagnostics/dump/RtpPacketInfoCollector.h"

#include "foundation/AeTrace.h"

namespace {
int16_t SeqDiff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
}  // namespace

CRtpPacketInfoCollector::~CRtpPacketInfoCollector() {
    // Also after the time limit: records gathered before it are not lost.
    if (m_size > 0) Flush();
}

void CRtpPacketInfoCollector::Init(unsigned channelId, unsigned callId, unsigned minutes) {
    m_channelId = channelId;
    m_callId = callId;
    m_limitMs = minutes * 60000u;
    m_lastFlushMs = 0;
    m_active = true;
    m_size = 0;
    m_ssrc = 0;
    m_payloadType = 0;
    m_frameMs = 0;
    m_clockRate = 0;
    m_sessionValid = false;
    m_lastSeq = 0;
    m_lastArrivalMs = 0;
    m_lastRtpTs = 0;
    m_hasPrevious = false;
    m_started = false;
    m_rtpDeviation = 0;
    m_startMs = 0;
    m_packets = m_regularCount = m_irregularCount = m_flushCount = 0;
    m_blockOpen = false;
    QIXAE_TRACE_CALLID(2, m_callId,
                       "CRtpPacketInfoCollector::Init() - ChannelId:" << m_channelId << ", CallId:" << m_callId
                                                                       << ", Duration:" << minutes << " minutes"
                                                                       << ", StartTime:" << m_startMs << " ms");
}

bool CRtpPacketInfoCollector::IsCollectionActive() {
    if (!m_active) return false;
    if (m_limitMs == 0) return true;
    const uint32_t elapsed = m_nowMs - m_startMs;
    if (elapsed < m_limitMs) return true;
    m_active = false;
    QIXAE_TRACE_CALLID(2, m_callId,
                       "CRtpPacketInfoCollector::IsCollectionActive() - Collection time limit reached."
                           << " Elapsed:" << elapsed << "ms, Limit:" << m_limitMs << "ms");
    return false;
}

bool CRtpPacketInfoCollector::ShouldFlushLog(unsigned now) const {
    return now - m_lastFlushMs >= m_flushIntervalMs || m_size >= kFlushBytes;
}

uint8_t CRtpPacketInfoCollector::MapPayloadSize(uint32_t length) {
    if (length < 150) return 0;
    if (length < 250) return 1;
    if (length < 350) return 2;
    return 3;
}

uint8_t CRtpPacketInfoCollector::MapAudioLevel(signed char level, bool flag) {
    if (!flag) {
        if (level >= 0) return 0;
        const int a = -static_cast<int>(level);
        return static_cast<uint8_t>(a > 127 ? 127 : a);
    }
    if (level >= -10 && level <= 0) return 0;
    if (level < -69) return 31;
    if (level <= -65) return 30;
    return static_cast<uint8_t>((-11 - level) / 2 + 1);
}

uint8_t CRtpPacketInfoCollector::LevelCode(uint8_t b) {
    if ((b & 0x7F) == 0) return 0;
    const int v = 1 - ((b + 11) % 256) / 2;
    return static_cast<uint8_t>(((v % 32) + 32) % 32);
}

uint8_t CRtpPacketInfoCollector::SizeClassOf(const QIX_RtpMediaData& p) {
    return IsVariablePayloadCodec(p.byPayloadType) ? MapPayloadSize(p.dwPayloadLen & 0xFFFFu) : 0;
}

uint8_t CRtpPacketInfoCollector::LevelCodeOf(const QIX_RtpMediaData& p) {
    if (!IsVariablePayloadCodec(p.byPayloadType)) return 0;
    const uint8_t b = static_cast<uint8_t>(p.byAudioLevel | (p.byAudioLevelReserved << 7));
    return LevelCode(b);
}

int CRtpPacketInfoCollector::HeaderValue(const QIX_RtpMediaData& p) const {
    return 0xF00 | ((p.bRetransmitted ? 1 : 0) << 7) | (SizeClassOf(p) << 5) | LevelCodeOf(p);
}

int CRtpPacketInfoCollector::RateCode(uint32_t rate) {
    switch (rate) {
    case 8000: return 1;
    case 12000: return 2;
    case 16000: return 3;
    case 24000: return 4;
    case 32000: return 5;
    case 44100: return 6;
    case 48000: return 7;
    default: return 0;
    }
}

void CRtpPacketInfoCollector::Append(uint8_t a, uint8_t b) {
    if (m_size + 2 > kCapacity) return;  // cannot happen: emissions keep it near 550
    m_buffer[m_size++] = a;
    m_buffer[m_size++] = b;
}

void CRtpPacketInfoCollector::WriteIrregularField(int tag, int value) {
    const int v = value & 0xFFF;
    Append(static_cast<uint8_t>((tag << 4) | (v >> 8)), static_cast<uint8_t>(v & 0xFF));
}

void CRtpPacketInfoCollector::EncodeRegularPacket(const QIX_RtpMediaData& p) {
    const int d = SeqDiff(p.wSequence, m_lastSeq);
    const int a = static_cast<int>(m_nowMs - m_lastArrivalMs) + 1;
    Append(static_cast<uint8_t>(((d + 3) << 5) | (a >> 1)),
           static_cast<uint8_t>(((a & 1) << 7) | (SizeClassOf(p) << 5) | LevelCodeOf(p)));
}

bool CRtpPacketInfoCollector::IsSessionInfoChanged(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec) const {
    if (!m_sessionValid || p.dwSSRC != m_ssrc || p.byPayloadType != m_payloadType) return true;
    if (!codec) return false;
    return FrameMsOf(*codec) != m_frameMs || static_cast<uint32_t>(codec->plfreq) != m_clockRate;
}

bool CRtpPacketInfoCollector::HasIrregularConditions(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec,
                                                     bool& retransmitted, bool& seqOut, bool& arrivalOut,
                                                     bool& rtpOut, bool& sessionChanged) {
    retransmitted = seqOut = arrivalOut = rtpOut = sessionChanged = false;
    const unsigned seq = p.wSequence;
    retransmitted = p.bRetransmitted != 0;
    if (retransmitted) {
        QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] Irregular: Retransmitted packet detected. ChannelId:"
                           << m_channelId << ", CallId:" << m_callId << ", Seq:" << seq);
    }
    sessionChanged = IsSessionInfoChanged(p, codec);
    if (sessionChanged) {
        QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] Irregular: Session info changed. ChannelId:"
                           << m_channelId << ", CallId:" << m_callId << ", Seq:" << seq);
    }
    if (m_hasPrevious) {
        const int d = SeqDiff(p.wSequence, m_lastSeq);
        if (d < -3 || d > 4) {
            seqOut = true;
            QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] Irregular: Sequence diff out of range [-3,4]. ChannelId:"
                               << m_channelId << ", CallId:" << m_callId << ", Seq:" << seq
                               << ", PrevSeq:" << static_cast<unsigned>(m_lastSeq) << ", SeqDiff:" << d);
        }
        const uint32_t g = m_nowMs - m_lastArrivalMs;
        if (g >= 62) {
            arrivalOut = true;
            QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] Irregular: Arrival time diff out of range [0,61]ms. ChannelId:"
                               << m_channelId << ", CallId:" << m_callId << ", Seq:" << seq << ", ArrivalDiff:" << g
                               << "ms");
        }
        const uint32_t r = p.dwTimestamp - m_lastRtpTs;
        const uint32_t expected =
            static_cast<uint32_t>(m_frameMs) * (m_clockRate / 1000u) * static_cast<uint32_t>(d >= 2 ? d : 1);
        if (r != expected) {
            rtpOut = true;
            QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] Irregular: RTP timestamp diff not as expected. ChannelId:"
                               << m_channelId << ", CallId:" << m_callId << ", Seq:" << seq << ", RtpDiff:" << r
                               << ", Expected:" << expected << ", SeqDiff:" << d);
        }
    }
    return retransmitted || seqOut || arrivalOut || rtpOut || sessionChanged;
}

void CRtpPacketInfoCollector::WriteIrregularFields(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec,
                                                   bool sessionChanged) {
    WriteIrregularField(0, HeaderValue(p));
    if (codec && sessionChanged) {
        if (p.dwSSRC != m_ssrc) {
            WriteIrregularField(4, static_cast<int>(p.dwSSRC & 0xFFF));
            m_ssrc = p.dwSSRC;
        }
        if (p.byPayloadType != m_payloadType) {
            WriteIrregularField(5, p.byPayloadType);
            m_payloadType = p.byPayloadType;
        }
        const int frameMs = FrameMsOf(*codec);
        if (codec->plfreq != 0 && frameMs != m_frameMs) {
            WriteIrregularField(6, frameMs & 0xFFF);
            m_frameMs = static_cast<uint16_t>(frameMs);
        }
        if (static_cast<uint32_t>(codec->plfreq) != m_clockRate) {
            WriteIrregularField(7, RateCode(static_cast<uint32_t>(codec->plfreq)));
            m_clockRate = static_cast<uint32_t>(codec->plfreq);
        }
        m_sessionValid = true;
    }
    const int d = SeqDiff(p.wSequence, m_lastSeq);
    if (d < -2048 || d > 2047) {
        m_active = false;
        Flush();
        QIXAE_TRACE(2, "[JB_DATA_COLLECTOR] Sequence number diff out of range, collection stopped. ChannelId:"
                           << m_channelId << ", CallId:" << m_callId << ", SeqDiff:" << d);
        return;
    }
    WriteIrregularField(2, d);
    const uint32_t g = m_nowMs - m_lastArrivalMs;
    if (g >= 4096) {
        m_active = false;
        Flush();
        QIXAE_TRACE(2, "[JB_DATA_COLLECTOR] Arrival time diff out of range, collection stopped. ChannelId:"
                           << m_channelId << ", CallId:" << m_callId << ", ArrivalDiff:" << g);
        return;
    }
    WriteIrregularField(3, static_cast<int>(g));
    const int32_t r = static_cast<int32_t>(p.dwTimestamp - m_lastRtpTs);
    const int32_t perMs = static_cast<int32_t>(m_clockRate / 1000u);
    const int64_t m = m_clockRate >= 1000 ? static_cast<int64_t>(r) / perMs : m_frameMs;
    if (m < -2048 || m > 2047) {
        m_active = false;
        Flush();
        QIXAE_TRACE(2, "[JB_DATA_COLLECTOR] RTP timestamp diff out of range, collection stopped. ChannelId:"
                           << m_channelId << ", CallId:" << m_callId << ", RtpDiff(samples):" << r
                           << ", RtpDiffMs:" << static_cast<long long>(m) << ", SamplePerMs:" << perMs);
        return;
    }
    const int32_t v = static_cast<int32_t>(m) - m_frameMs + m_rtpDeviation;
    WriteIrregularField(1, v);
    m_rtpDeviation = static_cast<int16_t>(v);
}

void CRtpPacketInfoCollector::WriteFirstPacketAllFields(const QIX_RtpMediaData& p, const tagQixAECodecInst* codec) {
    WriteIrregularField(0, HeaderValue(p));
    WriteIrregularField(4, static_cast<int>(p.dwSSRC & 0xFFF));
    WriteIrregularField(5, p.byPayloadType);
    m_ssrc = p.dwSSRC;
    m_payloadType = p.byPayloadType;
    if (codec && codec->plfreq != 0) {
        const int frameMs = FrameMsOf(*codec);
        WriteIrregularField(6, frameMs & 0xFFF);
        WriteIrregularField(7, RateCode(static_cast<uint32_t>(codec->plfreq)));
        m_frameMs = static_cast<uint16_t>(frameMs);
        m_clockRate = static_cast<uint32_t>(codec->plfreq);
        m_sessionValid = true;
    }
    for (int tag = 8; tag <= 12; ++tag) WriteIrregularField(tag, 0);
    WriteIrregularField(13, static_cast<int>(m_nowMs & 0xFFF));
    WriteIrregularField(14, p.wSequence & 0xFFF);
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[JB_DATA_COLLECTOR] FIRST" << ",SSRC:" << p.dwSSRC << ",PT:" << static_cast<unsigned>(p.byPayloadType)
                                                   << ",Seq:" << static_cast<unsigned>(p.wSequence) << ",RtpTs:"
                                                   << p.dwTimestamp << ",ArrivalMs:" << m_nowMs);
}

void CRtpPacketInfoCollector::CollectRtpPacket(const QIX_RtpMediaData* packet, unsigned nowMs,
                                               const tagQixAECodecInst* codec) {
    if (!packet) return;
    const QIX_RtpMediaData& p = *packet;
    m_nowMs = nowMs;
    if (!m_started) {
        if (codec && codec->plfreq != 0) {
            m_startMs = m_lastFlushMs = nowMs;
            m_started = true;
            QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] First packet received, collection started. ChannelId:"
                               << m_channelId << ", CallId:" << m_callId << ", StartTime:" << m_startMs << "ms");
            Append(0x00, 0x00);
            m_blockOpen = true;
            WriteFirstPacketAllFields(p, codec);
            Append(0xFF, 0xFF);
            m_blockOpen = false;
            m_lastSeq = p.wSequence;
            m_lastArrivalMs = nowMs;
            m_lastRtpTs = p.dwTimestamp;
            m_hasPrevious = true;
            ++m_packets;
            ++m_irregularCount;
        } else {
            m_startMs = nowMs;
            QIXAE_TRACE(4, "[JB_DATA_COLLECTOR] First packet received but codec info not ready, collection deferred. "
                               << "ChannelId:" << m_channelId << ", CallId:" << m_callId
                               << ", Seq:" << static_cast<unsigned>(p.wSequence));
        }
        return;
    }
    if (!IsCollectionActive()) return;
    bool retransmitted, seqOut, arrivalOut, rtpOut, sessionChanged;
    if (HasIrregularConditions(p, codec, retransmitted, seqOut, arrivalOut, rtpOut, sessionChanged)) {
        if (!m_blockOpen) {
            Append(0x00, 0x00);
            m_blockOpen = true;
        }
        WriteIrregularFields(p, codec, sessionChanged);
        if (!m_active) return;  // stopped: what was gathered has been emitted
        ++m_irregularCount;
    } else {
        if (m_blockOpen) {
            Append(0xFF, 0xFF);
            m_blockOpen = false;
        }
        EncodeRegularPacket(p);
        ++m_regularCount;
    }
    m_lastSeq = p.wSequence;
    m_lastArrivalMs = nowMs;
    m_lastRtpTs = p.dwTimestamp;
    m_hasPrevious = true;
    ++m_packets;
    if (nowMs - m_lastFlushMs >= m_flushIntervalMs) {
        Flush();
    } else if (m_size >= kFlushBytes) {
        Flush();
    }
}

size_t CRtpPacketInfoCollector::Base64Encode(const uint8_t* in, size_t n, char* out, size_t outSize) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t need = 4 * ((n + 2) / 3);
    if (!out || outSize < need + 1) return 0;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = in[i];
        const uint32_t b1 = i + 1 < n ? in[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? in[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    out[o] = '\0';
    return o;
}

void CRtpPacketInfoCollector::FlushLogWithBase64() {
    // 600 bytes of records at most become 800 characters.
    char text[4 * ((kFlushBytes + 64 + 2) / 3) + 1];
    const size_t len = Base64Encode(m_buffer, m_size, text, sizeof text);
    if (len == 0 && m_size != 0) {
        // Larger than one line can carry (not reached: emissions come at 550).
        QIXAE_TRACE_THIS(1, "[JB_DATA_COLLECTOR] emission too large, " << static_cast<unsigned>(m_size) << " bytes dropped");
        return;
    }
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[JB_DATA_COLLECTOR] F:" << m_flushCount << ",T:" << (m_nowMs - m_startMs) << ",P:" << m_packets
                                                << ",DATA:" << static_cast<const char*>(text));
}

void CRtpPacketInfoCollector::Flush() {
    if (m_blockOpen) {
        Append(0xFF, 0xFF);
        m_blockOpen = false;
    }
    if (m_size == 0) return;
    FlushLogWithBase64();
    m_size = 0;
    ++m_flushCount;
    m_lastFlushMs = m_nowMs;
}
