// Send channel: the encoding pass of the encoder thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/QixAeRecordChannelEncoderThread.h"
#include "codecchannel/SendStageSamples.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"

namespace {

using ulmarin::send_stage::ExactSquareSums;
using ulmarin::send_stage::IsNeuralCodec;

// One counter for the whole process: the first failed encode, then every 1000th.
std::atomic<uint32_t> g_encodeFailures{0};

#pragma pack(push, 1)
struct SubBlockRecord19 {  // 12 bytes with its padding
    float outPower;
    float inPower;
    uint8_t voice;
    uint8_t pad[3];
};
struct BeforeEncodeRecord10 {  // 16 bytes
    float power;
    uint8_t zero[8];
    uint8_t flags;
    uint8_t pad[3];
};
struct AfterEncodeRecord20 {  // 10 bytes
    uint16_t orbianTime;
    uint8_t isOrbian;
    uint16_t dredTime;
    uint8_t isDred;
    uint16_t encodeTime;
    uint8_t pad[2];
};
struct MultiMicRecord23 {
    uint8_t group;
    uint8_t code;
};
#pragma pack(pop)
static_assert(sizeof(SubBlockRecord19) == 12, "record 19");
static_assert(sizeof(BeforeEncodeRecord10) == 16, "record 10");
static_assert(sizeof(MultiMicRecord23) == 2, "record 23");

struct AfterSendRecord22 {  // 24 bytes
    uint64_t startNs;
    uint64_t sentNs;
    uint32_t encodeStateOk;
    uint32_t pad;
};
static_assert(sizeof(AfterSendRecord22) == 24, "record 22");

}  // namespace

// The encoding pass, stage by stage. Each stage works on the pass's own
// record; the order is the pass's contract (noise removal before post-AGC,
// the taps see the processed audio, the RTP clock steps once per frame
// whether or not a packet leaves).
int CQixAeRecordChannel::BufferAndEncode(CQixAeMediaBlock* block) {
    TakeRestart();
    EncodePass p;
    p.block = block;
    if (!AssembleFrame(p)) return 0;
    MeasureSubBlocks(p);
    RunNoiseRemoval(p);
    RunPostAgc(p);
    FeedTapsAndSubBlockMetrics(p);
    ReportBeforeEncode(p);
    EncodeFrame(p);
    ReadStampingCodec(p);
    StepRtpClock(p);
    if (p.encRet != 0) return p.encRet;
    SendEncodedPacket(p);
    return 0;
}

// Queues the block and takes one codec frame from the list, with the frame
// geometry of one codec snapshot. False when no whole frame is there yet.
bool CQixAeRecordChannel::AssembleFrame(EncodePass& p) {
    CQixAeMediaBlock* block = p.block;
    QIXAE_TRACE_HOT_THIS(m_passTrace, 4, "CQixAeRecordChannel::BufferAndEncode(),MBlist buffer len:"
                            << m_MediaBlockList.GetTotalUnits() << ", pMediaBlock:" << static_cast<void*>(block));
    m_fEncodedLevel.store(0.0f, std::memory_order_relaxed);
    m_EncodeBuffer.encodedLevel = 0.0f;
    if (block != nullptr) m_MediaBlockList.PushBack(block);

    m_EncodeBuffer.pInput = nullptr;
    // A codec switch on a control thread changes the frame geometry; the
    // pass works on one snapshot so the frame it fetches is the frame it
    // processes and encodes.
    uint32_t frameLength = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        frameLength = m_uFrameLength;
        p.frameMs = m_uFrameDurationMs;
        p.pt = m_CodecType.pltype;
    }
    CQixAeMediaBlock* frameBlock = nullptr;
    unsigned char* input = nullptr;
    if (frameLength > 0) {
        if (m_MediaBlockList.GetDataPtr(input, frameLength, frameBlock) != 0 || input == nullptr) {
            if (frameBlock != nullptr) frameBlock->ReleaseReference();
            frameBlock = nullptr;
            input = nullptr;
        }
    }
    if (frameBlock != nullptr) UpdateDataFormatByMediaBlockParam(frameBlock);

    // The loopback encoder follows the channel count of the content audio.
    if (frameBlock != nullptr && GetType() == kQixAeCodecChannelLoopbackRecord) {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        if (m_uEncoderChannels != m_MediaType.nChannels) {
            tagQixAEEncodePara para{};
            if (GetEncoderPara(para) == 0) {
                para.nChannels = m_MediaType.nChannels;
                SetContentEncodePara(para);
            }
        }
        m_MediaType.nChannels = static_cast<uint16_t>(m_uEncoderChannels);
        m_MediaType.nBlockAlign = static_cast<uint16_t>(uint32_t{m_MediaType.nChannels} * m_MediaType.wBitsPerSample / 8);
        m_MediaType.nAvgBytesPerSec = static_cast<uint32_t>(m_MediaType.nBlockAlign) * m_MediaType.nSamplesPerSec;
    }

    m_Bnr.OnBlock(p.pt);
    if (frameBlock != nullptr) {
        const uint32_t capture = frameBlock->GetProperty()->dwCaptureSampleRate;
        m_Bnr.UpdateTxBwe(capture != 0 ? capture : m_MediaType.nSamplesPerSec,
                          m_uEncoderRateLimit.load(std::memory_order_relaxed));
    }

    p.channels = m_MediaType.nChannels == 0 ? 1u : m_MediaType.nChannels;
    // List units are bytes of one channel for mono and stereo blocks.
    p.frameBytes = p.channels <= 2 ? frameLength * p.channels : frameLength;
    m_EncodeBuffer.pInput = input;
    m_EncodeBuffer.nInputLen = p.frameBytes;

    if (input != nullptr && m_bDropSeconds.load(std::memory_order_relaxed) &&
        m_uFrameCounter.load(std::memory_order_relaxed) < m_nDropPacketCount.load(std::memory_order_relaxed)) {
        std::memset(input, 0, p.frameBytes);
    }
    if (block != nullptr && m_nDagcCount < kDagcRecords) m_Dagc[m_nDagcCount++] = SendDagcRecord::FromBlock(*block);
    if (input == nullptr) return false;

    p.frameBlock = frameBlock;
    p.input = input;
    p.startNs = mr_steady_now_ns();
    p.startMs = get_tickcount_ms_HP();
    p.rate = m_MediaType.nSamplesPerSec;
    p.subSamples = p.channels * (p.rate / 100);  // samples of one 10 ms sub-block
    p.subBytes = p.subSamples * 2;
    int S = static_cast<int>(p.frameMs / 10);
    if (p.subSamples == 0) S = 0;
    else S = std::min<int>(S, static_cast<int>(p.frameBytes / p.subBytes));
    p.subBlocks = std::min(S, kMaxSubBlocks);
    p.pcm = reinterpret_cast<int16_t*>(input);
    p.frameSamples = p.frameBytes / 2;
    p.mute = m_bDigitalMute != 0;
    return true;
}

// The power of each 10 ms sub-block as it came in and, in the same pass, the
// whole frame's sum of squares in GetAudioLevel's order: the level before the
// encoder takes it while no stage has changed the frame.
void CQixAeRecordChannel::MeasureSubBlocks(EncodePass& p) {
    float sums[kMaxSubBlocks];
    int64_t exactSums[kMaxSubBlocks];
    int64_t exactTotal = 0;
    if (ExactSquareSums(p.pcm, p.frameSamples, p.subSamples, p.subBlocks, exactSums, exactTotal)) {
        // The float sums the serial loop gives (see ExactSquareSums).
        for (int i = 0; i < p.subBlocks; ++i) sums[i] = static_cast<float>(exactSums[i]);
        p.frameSum = static_cast<float>(exactTotal);
    } else {
        float frameSum = 0.0f;
        const int16_t* s = p.pcm;
        for (int i = 0; i < p.subBlocks; ++i, s += p.subSamples) {
            float sum = 0.0f;
            for (uint32_t j = 0; j < p.subSamples; ++j) {
                const float square = static_cast<float>(s[j]) * static_cast<float>(s[j]);
                sum += square;
                frameSum += square;
            }
            sums[i] = sum;
        }
        for (const int16_t* end = p.pcm + p.frameSamples; s < end; ++s) frameSum += static_cast<float>(*s) * static_cast<float>(*s);
        p.frameSum = frameSum;
    }
    for (int i = 0; i < p.subBlocks; ++i) {
        AudioLevelFromSum(sums[i], static_cast<int>(p.subSamples), 32768, &m_inPower[i]);
        m_outPower[i] = m_inPower[i];
        m_voiceBit[i] = 0;
    }
}

// Noise removal (not for the neural codec, which removes noise itself), then
// the dump of the denoised frame.
void CQixAeRecordChannel::RunNoiseRemoval(EncodePass& p) {
    const int S = p.subBlocks;
    SendNoiseRemovalFrame nf;
    nf.pcm = p.pcm;
    nf.samples = p.frameSamples;
    nf.frameMs = p.frameMs;
    nf.sampleRate = p.rate;
    nf.channels = static_cast<uint16_t>(p.channels);
    nf.dagc = m_Dagc;
    nf.dagcCount = m_nDagcCount;
    nf.digitalMute = p.mute;
    nf.payloadType = p.pt;
    nf.passStartMs = get_tick_count();
    p.nrStartMs = nf.passStartMs;
    SendNoiseRemovalResult& nrr = p.nrr;
    if (!IsNeuralCodec(p.pt)) {
        nrr = m_Bnr.ProcessFrame(nf);
        p.nrRan = nrr.ran;
        p.lastSnr = nrr.frameSnr;
        if (p.nrRan) {
            for (int i = 0; i < S && i < nrr.subBlocks; ++i) m_inPower[i] = nrr.powerIntoPostAgc[i];
        }
    } else {
        nrr.subBlocks = S;
        nrr.subBlockSamples = p.subSamples;
        for (int i = 0; i < S; ++i) nrr.powerIntoPostAgc[i] = m_inPower[i];
    }
    if (m_uDumpEnable != 0 && GetType() != kQixAeCodecChannelLoopbackRecord) {
        Dumpdata(reinterpret_cast<const char*>(p.input), p.frameBytes, m_DumpAttr[1]);
    } else {
        StopDumpdata(m_DumpAttr[1]);
        StopDumpdata(m_DumpAttr[2]);
    }
}

// Post-AGC on the denoised frame (not while digitally muted); then the
// noise removal's periodic tick.
void CQixAeRecordChannel::RunPostAgc(EncodePass& p) {
    if (!p.mute) {
        SendPostAgcFrame pf;
        pf.pcm = p.pcm;
        pf.samples = p.frameSamples;
        pf.sampleRate = p.rate;
        pf.channels = static_cast<uint16_t>(p.channels);
        pf.dagc = m_Dagc;
        pf.dagcCount = m_nDagcCount;
        pf.digitalMute = p.mute;
        pf.payloadType = p.pt;
        const SendPostAgcResult pr = m_PostAgc.ProcessFrame(pf, m_Bnr, p.nrr);
        p.postAgcRan = pr.ran;
        if (p.postAgcRan) {
            for (int i = 0; i < p.subBlocks && i < pr.subBlocks; ++i) {
                m_outPower[i] = pr.postPower[i];
                m_voiceBit[i] = pr.postSpeech[i] ? 1 : 0;
            }
        }
    }
    if (m_uPacingCounter == 0) m_Bnr.OnPeriodTick(p.pt);
}

// Local taps and external processors see the processed audio 10 ms at a
// time; each sub-block's powers and voice bit go to the metrics sink.
void CQixAeRecordChannel::FeedTapsAndSubBlockMetrics(EncodePass& p) {
    for (int i = 0; i < p.subBlocks; ++i) {
        unsigned char* sb = p.input + static_cast<size_t>(i) * p.subBytes;
        BroadcastLocalData(sb, static_cast<int>(p.subBytes));
        bool fed = false;
        SendDataToExternalProcessing(sb, static_cast<int>(p.subBytes), &fed);
        p.externalFed = p.externalFed || fed;
    }
    for (int i = 0; i < p.subBlocks; ++i) {
        SubBlockRecord19 r{};
        r.outPower = m_outPower[i];
        r.inPower = m_inPower[i];
        r.voice = m_voiceBit[i];
        SendMetrics(kQixAeMetricsBeforeEncodeSubBlocks, &r, 12);
    }
}

// The frame's level as it goes to the encoder, its metrics record and the
// encoder-input dump.
void CQixAeRecordChannel::ReportBeforeEncode(EncodePass& p) {
    float power = 0.0f;
    const bool asMeasured = !p.nrRan && !p.postAgcRan && !p.externalFed;
    p.level = asMeasured ? AudioLevelFromSum(p.frameSum, static_cast<int>(p.frameSamples), 32768, &power)
                         : GetAudioLevel(p.pcm, static_cast<int>(p.frameSamples), 32768, &power);
    m_EncodeBuffer.encodedLevel = power;
    {
        BeforeEncodeRecord10 r{};
        r.power = power;
        r.flags = static_cast<uint8_t>(1u | (p.postAgcRan ? 0u : 2u));
        SendMetrics(kQixAeMetricsBeforeEncodeOnline, &r, 16);
    }
    if (m_uDumpEnable != 0) {
        Channel_DumpAttr& d = m_DumpAttr[0];
        if (d.m_pDumpfile == nullptr && d.m_bOpenFailed == 0) {
            d.m_strDumpName = GetType() == kQixAeCodecChannelLoopbackRecord
                                  ? "audiosharing-encoderdata" + std::to_string(m_MediaType.nChannels)
                                  : std::string("encoderdata");
            d.m_header.channels = m_MediaType.nChannels;
            d.m_header.sampleRate = m_MediaType.nSamplesPerSec;
        }
        Dumpdata(reinterpret_cast<const char*>(p.input), p.frameBytes, d);
    } else {
        StopDumpdata(m_DumpAttr[0]);
    }
}

// Encodes the frame and derives what the packet carries from the result:
// its audio level, the multi-microphone code and the voice-activity bit.
void CQixAeRecordChannel::EncodeFrame(EncodePass& p) {
    const uint64_t mock = get_mock_time();
    m_RtpPacket.dwCaptureTick =
        static_cast<uint32_t>((mock != UINT64_MAX ? mock : low_tick_policy::now()) / 1000u);

    m_EncodeBuffer.pOutput = m_EncodeOutput;
    m_EncodeBuffer.nOutputCap = kEncodeOutputBytes;
    p.encRet = DoEnccode(m_EncodeBuffer);
    // The neural codec's frame power steers the post-AGC; it reads the DAGC
    // records of the frame, so it comes before they are cleared.
    if (m_Bnr.IsNewAgcEnabled() && !p.mute && IsNeuralCodec(p.pt)) {
        PowerFeedback(&m_EncodeBuffer, static_cast<int>(p.channels * (p.rate / 100)));
    }
    m_nDagcCount = 0;
    for (SendDagcRecord& r : m_Dagc) r = SendDagcRecord{};

    p.packetLevel = p.level;
    const float encodedLevel = m_EncodeBuffer.encodedLevel;
    m_fEncodedLevel.store(encodedLevel, std::memory_order_relaxed);
    if (IsNeuralCodec(p.pt)) {
        const double l = -10.0 * std::log10(static_cast<double>(encodedLevel) + 1e-13);
        p.packetLevel = static_cast<int>(std::min(127.0, std::max(0.0, l)));
    }
    p.multiMic = p.nrRan && m_bMultiMic.load(std::memory_order_relaxed);
    if (p.multiMic) p.multiMicCode = GetMultiMicEncodedSnr(p.lastSnr, p.packetLevel);
    m_RtpPacket.byAudioLevel = static_cast<uint8_t>(p.packetLevel & 0x7F);
    if (m_EncodeBuffer.nEncodedType == QIXAE_FRAME_SPEECH) {
        m_RtpPacket.bVoiceActivity = 1;
    } else {
        m_RtpPacket.bVoiceActivity = 0;
        m_bMarkerPending = true;
    }
}

// Applies a due delayed switch; the packet is stamped with the codec that
// encoded it (taken by DoEnccode), so a switch here or on a control thread
// takes effect from the next frame and no payload leaves labelled as another
// codec's. Then the encode-time figures and their record.
void CQixAeRecordChannel::ReadStampingCodec(EncodePass& p) {
    DelaySwitchCodec();
    int dred = 0;
    p.sentPt = m_EncodedBy.pltype;
    p.sentPacsize = m_EncodedBy.pacsize;
    p.sentVersion = m_EncodedBy.version;
    p.sentFrameMs = m_EncodedBy.frameMs;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        if (m_pCodecInst != nullptr) {
            m_pCodecInst->GetDredInfo(&dred);
            m_pCodecInst->GetLastEncodeState(&p.encodeState);
        }
    }
    const uint64_t t = m_uLastEncodeTimeUs;
    if (dred > 0) {
        ++m_dredCount;
        m_dredSum += t;
        m_dredMax = std::max(m_dredMax, t);
    } else {
        ++m_otherCount;
        m_otherSum += t;
        m_otherMax = std::max(m_otherMax, t);
    }
    if (m_uPacingCounter == 0) {
        QIXAE_TRACE_THIS(2, "[Record_Audio_Processing] Encoder input level = "
                                << p.level << ", dredTxTotalCount = " << m_dredCount << ", dredTxMaxCostTime = "
                                << m_dredMax << ", otherCodecTxMaxCostTime = " << m_otherMax
                                << ", dredTxAvgCostTime = " << (m_dredCount ? m_dredSum / m_dredCount : 0)
                                << ", otherCodecTxAvgCostTime = " << (m_otherCount ? m_otherSum / m_otherCount : 0));
        m_dredCount = m_dredSum = m_dredMax = 0;
        m_otherCount = m_otherSum = m_otherMax = 0;
    }
    m_uPacingCounter = static_cast<uint16_t>((m_uPacingCounter + p.subBlocks) % 500);
    {
        AfterEncodeRecord20 r{};
        const bool orbian = IsNeuralCodec(p.sentPt);
        r.orbianTime = orbian ? m_uLastEncodeTimeUs : 0;
        r.isOrbian = orbian ? 1 : 0;
        r.dredTime = dred > 0 ? m_uLastEncodeTimeUs : 0;
        r.isDred = dred > 0 ? 1 : 0;
        r.encodeTime = m_uLastEncodeTimeUs;
        SendMetrics(kQixAeMetricsAfterEncodeOnline, &r, 10);
    }
}

// The frame is done with: its block goes back, and the RTP clock steps one
// frame (the first frame after a start rebases it on the wall clock).
void CQixAeRecordChannel::StepRtpClock(EncodePass& p) {
    p.frameBlock->ReleaseReference();
    p.frameBlock = nullptr;
    if (m_uFrameCounter.load(std::memory_order_relaxed) == 0) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode(), the first packet come, do RTP Reset!");
        m_bResetRTPParam.store(true, std::memory_order_release);
    }
    IncreaseTimeStamp();
    m_uFrameCounter.fetch_add(1, std::memory_order_relaxed);
}

// Send decision: "nothing to send" goes out only for Opus right after
// speech (its DTX packet ends the talk spurt at the receiver). A packet that
// goes out is stamped and handed to every transport.
void CQixAeRecordChannel::SendEncodedPacket(EncodePass& p) {
    const uint32_t type = m_EncodeBuffer.nEncodedType;
    const bool previousNotSpeech = m_uTypeHistory[0] != 0 || m_uTypeHistory[1] != 0;
    m_uTypeHistory[m_uTypeHistoryIndex] = type;
    m_uTypeHistoryIndex ^= 1u;
    m_uLastEncodedType = type;
    if (type == QIXAE_FRAME_NOTHING && (p.sentPt != kOpusPayloadType || previousNotSpeech)) return;

    m_RtpPacket.pPayload = m_EncodeOutput;
    m_RtpPacket.dwPayloadLen = m_EncodeBuffer.nEncodedLen;
    m_RtpPacket.wSequence = m_wRTPSequence++;
    m_RtpPacket.dwTimestamp = m_dwRTPTimeStamp;
    m_RtpPacket.dwSSRC = m_dwRTPSSRC.load(std::memory_order_relaxed);
    m_RtpPacket.cMarker = 0;
    std::memset(&m_RtpPacket.syncInfo, 0, sizeof m_RtpPacket.syncInfo);
    if (p.multiMic) {
        InsertMultiMicInfo(p.block, m_RtpPacket.syncInfo, p.multiMicCode);
        if (m_RtpPacket.syncInfo.byValid != 0) {
            MultiMicRecord23 r{m_RtpPacket.syncInfo.byGroupId, static_cast<uint8_t>(p.multiMicCode)};
            SendMetrics(kQixAeMetricsMultiMicOnline, &r, 2);
        }
    }
    if (type == QIXAE_FRAME_CN) {
        m_RtpPacket.byPayloadType = kPayloadTypeCn;
    } else if (type == QIXAE_FRAME_SPEECH) {
        m_RtpPacket.byPayloadType = static_cast<uint8_t>(p.sentPt & 0xFF);
        m_RtpPacket.cMarker = m_bMarkerPending ? 1 : 0;
        m_bMarkerPending = false;
    } else {
        // The Opus DTX packet is a valid Opus payload: it carries the codec's
        // payload type, so 255 ("nothing") never reaches a transport.
        m_RtpPacket.byPayloadType = static_cast<uint8_t>(p.sentPt & 0xFF);
    }
    m_RtpPacket.byPayloadVersion = p.sentVersion;
    m_RtpPacket.bEncodeStateOk = p.encodeState == 0 ? 1 : 0;
    if (p.sentPacsize > 0) {
        unsigned nowMs = 0;
        GetClientCurrentTime(nowMs);
        const int32_t tsAdvanceMs = static_cast<int32_t>(m_RtpPacket.dwTimestamp - m_dwLastSentTimeStamp) /
                                    p.sentPacsize * static_cast<int32_t>(p.sentFrameMs);
        const int32_t wallAdvanceMs = static_cast<int32_t>(nowMs - m_dwLastSendWallMs);
        QIXAE_TRACE_HOT_THIS(m_packetTrace, 4, "CQixAeRecordChannel::BufferAndEncode(), ssrc = "
                                << m_RtpPacket.dwSSRC << ", seq = " << m_RtpPacket.wSequence
                                << ", ts = " << m_RtpPacket.dwTimestamp << ", tsDiff = " << tsAdvanceMs
                                << ", wallDiff = " << wallAdvanceMs << ", diff = " << (tsAdvanceMs - wallAdvanceMs)
                                << ", len = " << m_RtpPacket.dwPayloadLen << ", type = " << type
                                << ", pt = " << static_cast<int>(m_RtpPacket.byPayloadType));
        m_dwLastSendWallMs = nowMs;
        m_dwLastSentTimeStamp = m_RtpPacket.dwTimestamp;
    }
    SendPacketToTransport(m_nChannelId, &m_RtpPacket);
    {
        AfterSendRecord22 r{};
        r.startNs = p.startNs;
        r.sentNs = mr_steady_now_ns();
        r.encodeStateOk = m_RtpPacket.bEncodeStateOk;
        SendMetrics(kQixAeMetricsAfterPacketSendOnline, &r, 24);
    }
    const uint64_t passMs = get_tickcount_ms_HP() - p.startMs;
    if (p.nrRan) {
        ++m_passCountWith;
        m_passMsWith += passMs;
    } else {
        ++m_passCountWithout;
        m_passMsWithout += passMs;
    }
    m_Bnr.CountEncodedFrame(p.nrRan, get_tick_count() - p.nrStartMs);
}

int CQixAeRecordChannel::DoEnccode(EncodeBuffer& r) {
    if (r.pInput == nullptr || r.nInputLen == 0) return static_cast<int>(TAV_E_POINTER);
    int ret = 0;
    uint32_t type = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        m_EncodedBy.pltype = m_CodecType.pltype;
        m_EncodedBy.pacsize = m_CodecType.pacsize;
        m_EncodedBy.version = m_CodecType.bFlag;
        m_EncodedBy.frameMs = m_uSendFrameDurationMs;
        if (m_pCodecInst == nullptr) {
            // No codec: the PCM goes out as it is.
            if (r.nOutputCap < r.nInputLen) return static_cast<int>(TAV_E_ENCODER_NOTCREATE);
            std::memcpy(r.pOutput, r.pInput, r.nInputLen);
            r.nEncodedLen = r.nInputLen;
            return 0;
        }
        m_uLastEncodeTimeUs = 0;
        const uint64_t t0 = mr_steady_now_ns();
        if (m_pEncodeStartTime != nullptr) *m_pEncodeStartTime = t0;
        ret = m_pCodecInst->Encode(r.pInput, r.nInputLen, r.pOutput, r.nOutputCap, &r.nEncodedLen, &r.encodedLevel,
                                   &type);
        const uint64_t t1 = mr_steady_now_ns();
        const double us = t1 > t0 ? static_cast<double>(t1 - t0) / 1000.0 : 0.0;
        m_uLastEncodeTimeUs = static_cast<uint16_t>(std::min(us, 65535.0));
    }
    if (ret != 0) {
        // Any failure is reported: the codec library answers 0x4602xxxx codes.
        const uint32_t n = g_encodeFailures.fetch_add(1, std::memory_order_relaxed);
        if (n % 1000 == 0) {
            QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::DoEnccode() encodedType = " << type << " rv=" << ret);
        }
    }
    if (type == QIXAE_FRAME_CN) {
        if (++m_uConsecutiveCn >= 5) type = QIXAE_FRAME_NOTHING;
    } else {
        m_uConsecutiveCn = 0;
    }
    r.nEncodedType = type;
    QIXAE_TRACE_HOT_THIS(m_encodeTrace, 4, "CQixAeRecordChannel::DoEnccode(), type = " << type << ", len = " << r.nEncodedLen);
    return ret;
}

void CQixAeRecordChannel::PowerFeedback(const EncodeBuffer* record, int samplesPer10ms) {
    if (record == nullptr) return;
    m_PostAgc.PowerFeedback(reinterpret_cast<const int16_t*>(record->pInput), record->nInputLen, samplesPer10ms, m_Dagc,
                            kDagcRecords, record->encodedLevel);
}

int CQixAeRecordChannel::GetEncoderPara(tagQixAEEncodePara& para) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) return static_cast<int>(TAV_E_OBJECT_NOT_EXIST);
    tagQixAEEncoderParams p{};
    p.para = EncodeParaPreset();
    const int ret = m_pCodecInst->GetEncoderParams(&p);
    para = p.para;
    return ret;
}

int CQixAeRecordChannel::ResetEncoderPara(tagQixAEEncodePara para) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) return static_cast<int>(TAV_E_OBJECT_NOT_EXIST);
    const int ret = m_pCodecInst->InitEncoder(&para);
    m_uEncoderChannels = para.nChannels;
    return ret;
}

int CQixAeRecordChannel::GetMultiMicEncodedSnr(float snr, int level) {
    const float s = snr + 26.0f;
    int code = 0;
    if (s < 0.0f) code = 127;
    else if (s >= 64.0f) code = 0;
    else code = 127 - static_cast<int>(2.0f * s);
    const int v = level < 88 ? 3 * code + level : 3 * level + code;
    return std::min(127, v / 4);
}

void CQixAeRecordChannel::InsertMultiMicInfo(CQixAeMediaBlock* block, CollocatedSourcesSyncInfo& info, int code) {
    if (block == nullptr) return;
    const tagQixAeMultiMicInfo& m = block->GetMultiMicInfo();
    info.byValid = m.bValid;
    info.byGroupId = static_cast<uint8_t>(m.uProximityGroup);
    info.byDeviceIndex = m.uSecondValue;
    info.byDeviceCount = static_cast<uint8_t>(code);
    info.bySnrLevel = m.bLeader;
    if (m.uTokenTimeMs != 0) {
        const uint64_t nowMs = mr_steady_now_ns() / 1000000u;
        const uint64_t age = nowMs > m.uTokenTimeMs ? nowMs - m.uTokenTimeMs : 0;
        if (age < 1024) {
            info.byEnergyLevel = 1;
            info.byReserved = static_cast<uint8_t>(age / 4);
            info.byLeader = m.uTokenTag;
        } else {
            info.byEnergyLevel = 0;
            info.byLeader = 0;
            info.byReserved = 0;
        }
    }
}
