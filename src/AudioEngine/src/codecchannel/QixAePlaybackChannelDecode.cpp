// Receive channel: play-out pull, decoding and concealment (render thread).
#include <cmath>
#include <cstring>

#include "codecchannel/PlaybackFrameTools.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "diagnostics/qoe/QoEM_MonitorProcess.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/timescale/SpeedM.h"
#include "jitterbuffer/timescale/StereoSpeedM.h"
#include "moru/MrTime.h"

using audio_jitter_buffer::CQixAERTPSample;


namespace {

// The static RTP payload types for PCMU, PCMA, G722 and G729. PrepareRawData fades their blocks at
// gaps, and DoDecodePlc gives their decoder the concealment flag.
bool IsWaveformCodec(int pt) { return pt == 0 || pt == 8 || pt == 9 || pt == 18; }

// Codecs whose own concealment winds a loss run down.
bool ConcealsOwnWindDown(int pt) { return pt == 101 || pt == 102 || pt == 105 || pt == 106 || pt == 107; }

}  // namespace

// Payload type 101 alone can take the stereo path. The next two methods use the same test, so
// bytes and milliseconds are read from the same modifier.
bool CQixAePlaybackChannel::UseStereoTsm() const {
    return m_bStereoTSM && m_CodecType.pltype == 101 && m_pStereoSpeedM != nullptr;
}

// This is how PrepareRawData measures its progress. Without a modifier the result stays 0 and the
// pull limit ends its loop.
int CQixAePlaybackChannel::TsmOutputBytes() {
    if (UseStereoTsm()) return m_pStereoSpeedM->GetSampleLen_Byte();
    return m_pSpeedM != nullptr ? m_pSpeedM->GetOutDataLen_Byte() : 0;
}

int CQixAePlaybackChannel::TsmBufferedMs() {
    if (UseStereoTsm()) return m_pStereoSpeedM->GetSampleLen_Ms();
    return m_pSpeedM != nullptr ? m_pSpeedM->GetOutDataLen() : 0;
}

// Fills the time-scale modifier until it holds the requested bytes of output. Each pass takes one
// packet or one gap from the jitter buffer, turns it into a block of PCM, updates delay and play
// speed, and feeds the block to the modifier. The result is 0 even when less audio is ready than
// asked for.
int CQixAePlaybackChannel::PrepareRawData(unsigned bytes) {
    // Cleared once per call. PullWithoutPacket sets it for a waveform concealment frame and
    // DoDecodePlc hands it to the codec.
    m_bDtxConceal = false;
    if (m_pJitterBuffer == nullptr) {
        m_nRequestedSamples = 0;
        return 0;
    }
    RenderDataLock lock(*this);
    if (!lock.Held()) {
        // A control call reconfigures the channel: this pull renders
        // nothing (GetRawData fills the frame with silence).
        m_nRenderPullsSkipped.fetch_add(1, std::memory_order_relaxed);
        m_nRequestedSamples = bytes / 2;
        return 0;
    }
    // One frame section of the jitter buffer for the whole pull: its calls
    // below take no lock (when a control call holds the buffer, each of
    // them renders its own underrun instead).
    const bool section = m_pJitterBuffer->BeginRenderFrame();
    // Settled before the loop, together with the stream state the pull starts from.
    const bool stereoTsm = UseStereoTsm();
    QIXAE_AJB_GET_FRAME_TYPE type = QIXAE_AJB_FRAME_NORMAL;
    // Every pull normally yields audio or 10 ms of zeros; a stream without a
    // decoder yields nothing for packets and losses, so the pulls are bounded
    // and the shortfall goes out as a short frame.
    int pulls = 0;
    // Output left in the modifier from an earlier call counts too, so a call may need no pull at
    // all.
    while (TsmOutputBytes() < static_cast<int>(bytes) && pulls < kMaxPullsPerCall) {
        ++pulls;
        CQixAERTPSample* sample = m_pJitterBuffer->GetOutputPacket(type);
        // Bytes to 16-bit samples: 960 bytes are 480 samples.
        m_nRequestedSamples = bytes / 2;
        CQixAeMediaBlock* block = nullptr;
        int smooth = kPlaybackFadeNone;
        if (sample != nullptr) {
            // Sound resumes after silence. This must be tested before m_bPlaying is set, or the
            // fade-in would never be chosen.
            if (m_bPlaying == 0) smooth = kPlaybackFadeIn;
            m_bPlaying = 1;
            // A failed decode can still deliver a block, for instance the zeros for a postponed
            // decoder swap; that block is processed like the others.
            if (DoDecode(sample, block) != 0) m_nDecodeFailCount.fetch_add(1, std::memory_order_relaxed);
            else m_nDecodeOkCount.fetch_add(1, std::memory_order_relaxed);
            // Reads the sample's time stamps, so it has to come before the sample is released.
            AfterDecode(sample, block);
            m_nFrameKind = 0;
            CQixAERTPSample::Release(sample);
        } else {
            PullWithoutPacket(type, block, smooth);
            m_nFrameKind = 4;
            ++m_nNoPacketFrames;
        }
        const uint32_t kind = IdentityKind();
        // Identity kind 0 becomes stream kind 1, kind 3 becomes 2 and the rest 0. Stream kind 2
        // keeps the speech enhancement below switched off.
        m_nStreamKind = kind == 0 ? 1 : (kind == 3 ? 2 : 0);
        DumpDecoderOutput(block);
        m_bSpeechMode = (m_CodecStatics.mode == 1000 || m_CodecStatics.mode == 1001) ? 1 : 0;
        // 0 marks frames in which the sound dies away or is absent; the mono modifier receives
        // this flag with the samples.
        m_nFrameTypeFlag = (type != QIXAE_AJB_FRAME_NODATA && type != QIXAE_AJB_FRAME_PLC) ? 1 : 0;
        m_nOptBufferSize = m_pJitterBuffer->GetOptBufferSize();
        const int bufferedMs = TsmBufferedMs();
        // Audio waiting in the modifier plus packets waiting in the jitter buffer. 15 ms and 4
        // packets of 20 ms give 95 ms.
        m_nCurrentDelay = static_cast<uint32_t>(bufferedMs) +
                          static_cast<uint32_t>(m_pJitterBuffer->GetBufferSize()) * m_uFrameDurationMs;
        float speed = m_fPlaySpeed.load(std::memory_order_relaxed);
        // speed goes in as the last value and comes back as the one for this block. It is stored
        // afterwards so that control threads can read it.
        m_pJitterBuffer->GetPlaySpeed(m_bPlaySpeed != 0, bufferedMs, speed, type);
        m_fPlaySpeed.store(speed, std::memory_order_relaxed);
        if (m_pQoEMonitor != nullptr) {
            m_pQoEMonitor->FeedPlayStatus(m_nChannelId, static_cast<int>(m_nOptBufferSize),
                                          static_cast<int>(m_nCurrentDelay), speed);
        }
        // Without a block there is nothing to process or release, but the pull has still counted
        // and the delay and speed are up to date.
        if (block == nullptr) continue;
        // The fade comes before enhancement and time scaling, so both already work on the smoothed
        // edge.
        if (IsWaveformCodec(m_CodecType.pltype)) SmoothDoZero(block, smooth);
        short* pcm = reinterpret_cast<short*>(block->GetReadPtr());
        const int blockBytes = static_cast<int>(block->GetLength());
        // The enhancement takes mono samples and changes them in place, before they reach the
        // modifier.
        if (m_nDecodeChannels == 1 && m_nStreamKind != 2) RunRxSpeechEnhancement(pcm, blockBytes / 2);
        if (stereoTsm) {
            // The stereo modifier wants samples per channel: 1920 bytes with 2 channels are 480.
            m_pStereoSpeedM->Process(pcm, blockBytes / (2 * m_nDecodeChannels), m_nDecodeChannels, speed);
        } else if (m_pSpeedM != nullptr) {
            m_pSpeedM->Process(pcm, blockBytes / 2, speed, static_cast<int>(m_nFrameTypeFlag));
        }
        // Gives up this pull's reference. pcm points into the block and must not be used after
        // this.
        block->ReleaseReference();
    }
    // Ends the section only if it was really opened.
    if (section) m_pJitterBuffer->EndRenderFrame();
    // An earlier payload report found the statistics entity busy; try again now.
    if (m_bPayloadTypePending) ReportPayloadTypeToStovara(true);
    // Runs from 0 to 499, so the power report goes out on every 500th call that gets this far.
    // Calls that returned early above do not count.
    const uint16_t pull = static_cast<uint16_t>((m_underrun.PullCounter() + 1) % 500);
    m_underrun.SetPullCounter(pull);
    if (pull == 0) ReportPowerWindow();
    return 0;
}

// Chooses the replacement for a missing packet and the fade that goes with it. m_bPlaying
// remembers whether the previous frame carried sound: a fade-in is due when it turns on and a
// fade-out when it turns off, so each case tests it before changing it.
void CQixAePlaybackChannel::PullWithoutPacket(QIXAE_AJB_GET_FRAME_TYPE type, CQixAeMediaBlock*& block, int& smooth) {
    switch (type) {
        // A single loss is concealed as running sound, so playing goes on.
        case QIXAE_AJB_FRAME_LOST:
            if (m_bPlaying == 0) smooth = kPlaybackFadeIn;
            DoDecodePlc(block, false);
            m_bPlaying = 1;
            break;
        // The loss run winds down: the decoder or zeros fill the frame, and the state turns to
        // silence.
        case QIXAE_AJB_FRAME_PLC:
            if (m_bPlaying == 1) smooth = kPlaybackFadeOut;
            DoDecodePlc(block, true);
            m_bPlaying = 0;
            break;
        case QIXAE_AJB_FRAME_PLC_WAVEFORM:
            if (m_bPlaying == 0) smooth = kPlaybackFadeIn;
            // Tells DoDecodePlc to raise the codec's concealment flag for this frame.
            m_bDtxConceal = true;
            DoDecodePlc(block, false);
            m_bPlaying = 1;
            break;
        // No data: zeros, with a fade-out on the first such frame.
        default:
            if (m_bPlaying == 1) smooth = kPlaybackFadeOut;
            DoZero(block);
            m_bPlaying = 0;
            break;
    }
}

// Needs a jitter buffer, which PrepareRawData has checked before the loop.
void CQixAePlaybackChannel::AfterDecode(CQixAERTPSample* sample, CQixAeMediaBlock* block) {
    if (block != nullptr) {
        // Samples per channel: 1920 bytes give 960 in mono and 480 in stereo.
        const int s = static_cast<int>(block->GetLength()) / (2 * m_nDecodeChannels);
        const void* data = block->GetReadPtr();
        m_pJitterBuffer->UpdateSNR(m_nDecodeChannels, data, s, true, nullptr, 0);
        // The channel id is an index into m_fLevelSum, so ids outside the range are not measured.
        // Their count stays 0 and ReportPowerWindow shows -128 for them.
        if (m_nChannelId >= 0 && m_nChannelId <= kMaxChannelId) {
            float power = 0.0f;
            GetAudioLevel(static_cast<const int16_t*>(data), s, 32768, &power);
            m_fLevelSum[m_nChannelId] += power;
            ++m_nLevelCount;
        }
    }
    // Delay is measured from the packet's times and does not depend on whether decoding gave a
    // block.
    UpdateE2EDelay(sample);
}

void CQixAePlaybackChannel::UpdateE2EDelay(const CQixAERTPSample* sample) {
    CQixAePlaybackE2EDelay::Window w;
    // While Add returns false there is no window to publish. When it returns true, w holds the
    // figures sent to the jitter buffer and to the statistics entity.
    if (!m_e2e.Add(get_tick_count(), sample->GetClockDelta(), sample->m_ullSourceTime, sample->GetReceivedTime(), w)) {
        return;
    }
    m_pJitterBuffer->UpdateAudioE2EDelay(w.minimum, w.maximum, w.average);
    // Render thread: skipped while an identity change holds the entity.
    TryWithStatEntity([&](tavStore::StovaraEntity& e) {
        e.updateE2EDelay(m_nChannelId, static_cast<int>(w.minimum), static_cast<int>(w.maximum),
                         static_cast<int>(w.average));
    });
}

void CQixAePlaybackChannel::ReportPowerWindow() {
    // An id outside the range uses slot 0, so the array access below stays in bounds.
    const int id = (m_nChannelId >= 0 && m_nChannelId <= kMaxChannelId) ? m_nChannelId : 0;
    // -128 stands for no measured frame. Measured values stop at -127, so silence and absence can
    // be told apart in the trace.
    float decoded = -128.0f;
    if (m_nLevelCount > 0) {
        // Mean power in dB: a sum of 5.0 over 500 frames is 0.01, or -20 dB. The addend keeps the
        // logarithm away from zero.
        decoded = 10.0f * std::log10(m_fLevelSum[id] / static_cast<float>(m_nLevelCount) + 1e-20f);
        if (decoded < -127.0f) decoded = -127.0f;
    }
    if (m_rxSe.HasInstance() && (m_rxSe.IsRxCallBNR() || m_rxSe.IsRxSpeechEnhancements())) {
        // The sum is averaged over the 500 calls of a window, whatever number of frames were
        // enhanced. A sum of 25 gives 2 * 25 / 500 = 0.1, or -10 dB.
        auto toDb = [](float sum) {
            const float v = 10.0f * std::log10(2.0f * sum / 500.0f + 1e-20f);
            return v < -127.0f ? -127.0f : v;
        };
        // Since the window's start; the component restarts its sums from 0
        // while it is off.
        auto since = [](float now, float start) { return now >= start ? now - start : now; };
        // From a start of 40 to 55 now the window holds 15. If the sum now reads 3 it has
        // restarted, and 3 is taken as it is.
        const float in = since(m_rxSe.SignalEnergy(), m_fRxBnrPowerIn);
        const float out = since(m_rxSe.OutputEnergy(), m_fRxBnrPowerOut);
        const float noise = since(m_rxSe.NoiseEnergy(), m_fRxBnrPowerNoise);
        // Without noise there is no ratio to form; -128 is shown and the division by zero avoided.
        const float snr = noise > 0.0f ? 10.0f * std::log10(out / noise + 1e-20f) : -128.0f;
        QIXAE_TRACE_THIS(2, "[Playback_Audio_Processing] Power of RxBNR in = " << toDb(in) << ", RxBNR out = "
                                                                               << toDb(out) << ", noise = " << toDb(noise)
                                                                               << ", SNR = " << snr);
    }
    QIXAE_TRACE_THIS(2, "[Playback_Audio_Processing] Power of decoded channel " << m_nChannelId << " = " << decoded
                                                                                  << ", no packet frames = "
                                                                                  << m_nNoPacketFrames);
    // Cleared after both traces have used them, ready for the next window.
    m_fLevelSum[id] = 0.0f;
    m_nLevelCount = 0;
    m_nNoPacketFrames = 0;
    // The component's sums run on; the window starts from where they stand.
    m_fRxBnrPowerIn = m_rxSe.SignalEnergy();
    m_fRxBnrPowerOut = m_rxSe.OutputEnergy();
    m_fRxBnrPowerNoise = m_rxSe.NoiseEnergy();
}

void CQixAePlaybackChannel::DumpDecoderOutput(CQixAeMediaBlock* block) {
    Channel_DumpAttr& attr = m_DumpAttr[0];
    if (m_uDumpEnable == 0) {
        // Also called after a failed open, not just for an open file, so that this state is closed
        // too when dumping is switched off.
        if (attr.m_pDumpfile != nullptr || attr.m_bOpenFailed != 0) StopDumpdata(attr);
        return;
    }
    if (attr.m_pDumpfile == nullptr && attr.m_strDumpName.empty()) {
        // The name is set once per file (on the dump thread's first block).
        attr.m_strDumpName = "decoder-out-channel" + std::to_string(m_nChannelId);
        // The channel count is noted together with the name, so it is the one in force at the
        // first dumped block.
        attr.m_header.channels = static_cast<uint32_t>(m_nDecodeChannels);
    }
    if (block != nullptr) {
        // The dump takes the block as decoded, before fades, enhancement and time scaling.
        Dumpdata(reinterpret_cast<const char*>(block->GetReadPtr()), block->GetLength(), attr);
    } else if (m_pSpeedM != nullptr) {
        // 20 ms of the mono modifier's output; the size is checked before the
        // copy so that no media rate can write past the buffer.
        const uint32_t copyBytes = (m_MediaType.nSamplesPerSec / 25) & ~1u;
        // 20 ms of 16-bit mono is rate / 25 bytes: 1920 at 48000 Hz and 640 at 16000 Hz. The mask
        // keeps whole samples.
        if (copyBytes > 0 && copyBytes <= sizeof m_TsmCopyBuffer && m_pSpeedM->CopyData(m_TsmCopyBuffer, 20) > 0) {
            Dumpdata(reinterpret_cast<const char*>(m_TsmCopyBuffer), copyBytes, attr);
        }
    }
}

// Takes one of two enhancement paths, depending on IsRxCapabilityBNR, and works on the samples in
// place. The log and power figures are updated after the processing, since they describe its
// result.
void CQixAePlaybackChannel::RunRxSpeechEnhancement(short* samples, int count) {
    if (count <= 0) return;
    if (m_rxSe.IsRxCapabilityBNR()) {
        m_rxSe.ProcessRxSpeechEnhancements(samples, static_cast<uint32_t>(count));
    } else {
        m_rxSe.ProcessRxCallBNR(samples, static_cast<uint32_t>(count));
    }
    m_rxSe.UpdateRxBNRInfoForLog();
    m_rxSe.UpdateRxSEPowerMetrics();
}

void CQixAePlaybackChannel::RxSeOnDisabledByDpc() {
    QueueEvent(7);  // the render thread: delivered by the engine's channel-events job
}

void CQixAePlaybackChannel::RxSeSendRemoteMetrics(const QixAEChannelMetricsInfo& record) {
    SetChannelMetricsInfo(false, &record);
}

// Decodes one packet into a new block that the caller must release. The result and the block are
// independent: on an error block may be null, empty or filled with zeros.
int CQixAePlaybackChannel::DoDecode(CQixAERTPSample* sample, CQixAeMediaBlock*& block) {
    block = nullptr;
    if (sample == nullptr) return TAV_E_INVALIDARG;
    // DoDecodePlc counts on from this number to work out which packet is missing and which one
    // follows it.
    m_wLastSequence = sample->GetRTPSequence();
    const int pt = sample->GetPayloadType();
    // Payload type 13 is comfort noise, which appears in the middle of a stream and does not
    // change the decoder.
    if (pt != 13 && pt != m_CodecType.pltype) {
        // A moved counter means the codec lock was missed. Other failures, such as an unknown
        // payload type, leave the counter alone, and decoding goes on with the decoder at hand.
        const uint32_t deferred = CodecSwapsDeferred();
        SetCodecByPayload(static_cast<uint32_t>(pt), sample->GetPayloadVersion());
        if (CodecSwapsDeferred() != deferred) {
            // The decoder could not be replaced this frame: silence, counted.
            DoZero(block);
            return TAV_E_OPERATION_FAILED;
        }
    }
    // While the stereo path is on the decoder and the stereo modifier stay
    // at 2 channels (libopus decodes a mono packet to both): a sender that
    // alternates mono and stereo packets would otherwise rebuild the decoder
    // and reset the modifier, dropping its audio, on every packet.
    const bool stereoPath = m_pCodecInst != nullptr && m_CodecType.pltype == 101 && IdentityKind() == 3 &&
                            m_bStereoDecode && m_bStereoTSM;
    // m_nDecodeChannels also sets the size of the zeros from DoZero and the way PrepareRawData
    // splits a block, so it is updated before either is used for this packet.
    const int channels = stereoPath ? 2 : 1;
    m_nDecodeChannels = channels;
    if (m_CodecType.pltype == 101 && m_pCodecInst != nullptr) {
        tagQixAEDecodePara para{};
        // The decoder is set up again only when its channel count differs, because InitDecoder on
        // each packet would throw away its state.
        if (m_pCodecInst->GetDecoderConfig(&para) == 0 && para.nChannels != static_cast<uint32_t>(channels)) {
            para.nChannels = static_cast<uint32_t>(channels);
            m_pCodecInst->InitDecoder(para);
        }
    }
    int result = TAV_E_OPERATION_FAILED;
    if (m_pCodecInst != nullptr) {
        // SetCodecByPayload zeroes the remembered SSRC, so a new decoder is told the stream's SSRC
        // with its first packet.
        if (sample->GetSSRC() != m_dwDecoderSSRC) {
            m_dwDecoderSSRC = sample->GetSSRC();
            m_pCodecInst->SetSSRC(m_dwDecoderSSRC);
        }
        m_dwAudioCsi.store(sample->GetAudioRtpCSI(), std::memory_order_relaxed);
        block = CQixAeMediaBlock::Acquire();
        if (block == nullptr) {
            result = TAV_E_FAIL;
        } else {
            // Stays 0 unless this packet is of type 105 or 106, so the metric never shows the cost
            // of an older packet.
            m_wOrbianDecodeCost = 0;
            const bool orbian = pt == 105 || pt == 106;
            m_DecodeStart = std::chrono::steady_clock::now();
            uint32_t outBytes = 0;
            int outValue = 0;
            uint8_t* out = block->GetWritePtr();
            // The room left in the block limits both the decoder's output and the advance further
            // down.
            const uint32_t room = block->GetSpace();
            const int dredOffset = sample->GetDredoffset();
            // The packet serves as redundancy here: its data goes in through fec while the normal
            // input is null, so the decoder restores an earlier frame from it and does not play
            // the packet's own.
            if (sample->GetLBRRFlag()) {
                tagQixAEFecRecoveStruct fec{};
                fec.ullDataLen = sample->GetDataLen();
                fec.pData = sample->GetDataPtr();
                result = m_pCodecInst->Decode(nullptr, 0, out, room, &outBytes, &outValue, 1, &fec, 1, 0, {});
            } else if (dredOffset > 0) {
                // A positive offset asks the decoder to restore a lost frame from the deep
                // redundancy that came with this packet.
                result = m_pCodecInst->Decode(sample->GetDataPtr(), sample->GetDataLen(), out, room, &outBytes,
                                              &outValue, 1, nullptr, 0, dredOffset, sample->GetDRED());
            } else {
                // An ordinary packet: no loss flag, no redundancy.
                result = m_pCodecInst->Decode(sample->GetDataPtr(), sample->GetDataLen(), out, room, &outBytes,
                                              &outValue, 0, nullptr, 0, 0, {});
            }
            const double ns = static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_DecodeStart)
                    .count());
            const double us = ns / 1000.0;
            // Whole microseconds limited to 16 bits: 1234567 ns are stored as 1234, and longer
            // than 65535 us stays at 65535.
            const uint16_t cost = static_cast<uint16_t>(us > 0.0 ? (us < 65535.0 ? us : 65535.0) : 0.0);
            // Costs of redundancy decoding are kept apart from the rest, so the trace below can
            // show both averages.
            if (dredOffset > 0) {
                m_decodeCost.Add(cost, true);
                if (orbian) {
                    m_wOrbianDecodeCost = cost;
                } else {
                    m_wDredDecodeCost = cost;
                    ++m_nDredDecodeCount;
                }
            } else {
                m_decodeCost.Add(cost, false);
                if (orbian) m_wOrbianDecodeCost = cost;
            }
            m_wDecodeCost = cost;
            // outBytes is taken per channel: 960 with 2 channels moves the write position by 1920.
            // The product is formed in 64 bits so that it cannot wrap before the comparison. If it
            // exceeds the room the position stays and the block remains empty.
            const uint64_t advance = static_cast<uint64_t>(m_nDecodeChannels) * outBytes;
            if (advance <= room) block->AdvanceWrite(static_cast<uint32_t>(advance));
        }
    }
    if (m_pCodecInst != nullptr) {
        int mode = 1000;
        // If the decoder does not report a mode, the previous one stays. PrepareRawData derives
        // the speech flag from it.
        if (m_pCodecInst->GetDecoderMode(&mode) == 0) {
            if (mode != m_CodecStatics.mode) {
                QIXAE_TRACE_THIS(3, "CQixAePlaybackChannel::DoDecode(), mode " << " m_CodecStatics.mode = " << mode);
            }
            m_CodecStatics.mode = mode;
        }
    }
    uint32_t dredCount = 0;
    int16_t dredMax = 0, otherMax = 0;
    int32_t dredAvg = 0, otherAvg = 0;
    // Called once per decode; the summary is traced when Step says that it is due.
    if (m_decodeCost.Step(dredCount, dredMax, otherMax, dredAvg, otherAvg)) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::DoDecode(), opus dred count = "
                                << dredCount << ", opus dred max cost time = " << dredMax
                                << ", other codec max cost time = " << otherMax << ", opus dred avg cost time = "
                                << dredAvg << ", other codec avg cost time = " << otherAvg);
    }
    return result;
}

// Fills the frame of a missing packet. With windDown the loss run is ending, and only decoders
// that can fade out by themselves are asked. Otherwise the decoder conceals, for type 101 with the
// following packet as help if it has arrived. The caller releases the block, which may be null.
int CQixAePlaybackChannel::DoDecodePlc(CQixAeMediaBlock*& block, bool windDown) {
    block = nullptr;
    // Counted before the early returns, so the number keeps pace with each concealed frame. After
    // packet 100 this call stands for 101.
    ++m_wLastSequence;
    const int pt = m_CodecType.pltype;
    if (windDown && !ConcealsOwnWindDown(pt)) return DoZero(block);
    tagQixAEFecRecoveStruct* fec = nullptr;
    int fecSwitch = 0;
    if (!windDown && pt == 101) {
        if (m_pJitterBuffer == nullptr) return 0;
        // Emptied first: pData is then non-null only if this call obtained a copy.
        m_FecRecover = tagQixAEFecRecoveStruct{};
        // Redundancy for a lost frame travels in the next packet, so with 101 lost the copy of 102
        // is requested. The cast makes 65535 wrap to 0.
        m_pJitterBuffer->GetPacketDataCopy(static_cast<uint16_t>(m_wLastSequence + 1), &m_FecRecover, 1);
        if (m_FecRecover.pData != nullptr && m_FecRecover.ullDataLen != 0) m_pJitterBuffer->SetOpusFecFlag(true);
        // Passed even without a copy; the decoder then finds empty data and has to conceal by
        // itself.
        fec = &m_FecRecover;
        fecSwitch = 1;
    }
    if (m_pCodecInst != nullptr) {
        block = CQixAeMediaBlock::Acquire();
        if (block != nullptr) {
            // The flag is set for each concealed frame, to 0 as well, so that an earlier frame's 1
            // does not linger.
            if (IsWaveformCodec(pt)) m_pCodecInst->SetConcealmentFlag(m_bDtxConceal ? 1 : 0);
            uint32_t outBytes = 0;
            int outValue = 0;
            const uint32_t room = block->GetSpace();
            // Null input with length 0 asks the decoder for a replacement frame.
            m_pCodecInst->Decode(nullptr, 0, block->GetWritePtr(), room, &outBytes, &outValue, 1, fec, fecSwitch, 0,
                                 {});
            // More bytes than the block had room for are not accepted; the block then stays empty.
            if (outBytes <= room) block->AdvanceWrite(outBytes);
        }
    }
    // fec points to this copy, so it may go back only after Decode has finished.
    if (m_FecRecover.pData != nullptr) {
        // The copy goes back to the buffer's stock: no free on this thread.
        if (m_pJitterBuffer != nullptr) {
            m_pJitterBuffer->ReturnPacketDataCopy(m_FecRecover.pData);
        } else {
            // Without a buffer the copy is freed here, which requires that it was allocated with
            // new[].
            delete[] m_FecRecover.pData;
        }
        // Cleared so that the next call does not hand back the same copy again.
        m_FecRecover.pData = nullptr;
    }
    if (m_pCodecInst != nullptr) {
        int flag = 0;
        if (m_pCodecInst->GetLBRRFlag(&flag) == 0) {
            // bFlag stays 1 once redundancy has been used and nValue1 counts those frames, while
            // bSecond describes just the latest concealed frame.
            if (flag != 0) {
                m_CodecStatics.bFlag = 1;
                ++m_CodecStatics.nValue1;
            }
            m_CodecStatics.bSecond = flag != 0 ? 1 : 0;
            if (flag != 0) {
                QIXAE_TRACE_HOT_THIS(m_fecTrace, 3,
                                     "CQixAePlaybackChannel::DoDecodePlc(), fec "
                                         << " m_CodecStatics.LBRR_flag = " << static_cast<int>(m_CodecStatics.bFlag)
                                         << " bhasLBRRflag = " << flag);
            }
        }
    }
    return 0;
}

// Gives 10 ms of zeros in the current channel count. The block is null if none can be acquired,
// and the result is 0 in both cases, so callers check the block.
int CQixAePlaybackChannel::DoZero(CQixAeMediaBlock*& block) {
    block = CQixAeMediaBlock::Acquire();
    if (block == nullptr) return 0;
    // 48000 * 1 * 2 * 5 / 500 = 960 bytes, that is 480 samples or 10 ms in mono; stereo gives
    // 1920. The mask avoids half a sample at odd rates: 11025 Hz gives 220 bytes.
    uint32_t bytes = (m_MediaType.nSamplesPerSec * static_cast<uint32_t>(m_nDecodeChannels) * 2u * 5u / 500u) & ~1u;
    if (bytes > block->GetSpace()) bytes = block->GetSpace() & ~1u;
    std::memset(block->GetWritePtr(), 0, bytes);
    block->AdvanceWrite(bytes);
    return 0;
}

// Fades a block in place. A block shorter than kPlaybackFadeSamples samples is refused with -1 and
// left unchanged. m_FadeTail and m_FadeSave carry the state from one block to the next.
int CQixAePlaybackChannel::SmoothDoZero(CQixAeMediaBlock* block, int state) {
    if (block == nullptr || block->GetReadPtr() == nullptr || block->GetLength() < 2 * kPlaybackFadeSamples) return -1;
    return PlaybackFrame_SmoothDoZero(reinterpret_cast<short*>(block->GetReadPtr()),
                                      static_cast<int>(block->GetLength() / 2), m_FadeTail, m_FadeSave, state);
}

// Sends one frame of silence through the mono modifier and reads back up to one frame. The output
// can therefore still contain sound the modifier was holding.
int CQixAePlaybackChannel::DoZeroTSM(float speed, CQixAeMediaBlock*& block) {
    block = nullptr;
    const uint32_t perMs = m_MediaType.nSamplesPerSec / 1000;
    CQixAeMediaBlock* zeros = CQixAeMediaBlock::Acquire();
    if (zeros != nullptr) {
        // At 48000 Hz and 20 ms this is 20 * 48 = 960 samples; the next line cuts it to what the
        // block can hold.
        uint32_t samples = m_uFrameDurationMs * perMs;
        if (samples * 2 > zeros->GetSpace()) samples = zeros->GetSpace() / 2;
        std::memset(zeros->GetWritePtr(), 0, samples * 2);
        if (m_pSpeedM != nullptr) {
            m_pSpeedM->Process(reinterpret_cast<short*>(zeros->GetWritePtr()), static_cast<int>(samples), speed, 1);
        }
        zeros->ReleaseReference();
    }
    block = CQixAeMediaBlock::Acquire();
    // perMs is 0 for rates below 1000 Hz, and the division below would then fail.
    if (block != nullptr && m_pSpeedM != nullptr && perMs > 0) {
        uint32_t ms = block->GetSpace() / 2 / perMs;
        if (m_uFrameDurationMs < ms) ms = m_uFrameDurationMs;
        // GetData is asked in milliseconds and answers in samples, hence the factor of 2 to get
        // bytes.
        const int got = m_pSpeedM->GetData(reinterpret_cast<short*>(block->GetWritePtr()), static_cast<int>(ms));
        if (got > 0) block->AdvanceWrite(static_cast<uint32_t>(got) * 2);
    }
    return 0;
}

// Switches to the decoder for a payload type on the render thread. A decoder built in advance is
// preferred because creating one here takes time from the frame. The old decoder is put aside for
// RefreshDecoders.
int CQixAePlaybackChannel::SetCodecByPayload(uint32_t payloadType, uint8_t payloadVersion) {
    if (m_CodecType.pltype == static_cast<int>(payloadType)) return 0;
    tagQixAECodecInst codec;
    // A payload type the table lacks keeps the current decoder.
    if (FindCodecDescriptor(static_cast<int>(payloadType), codec) != 0) return TAV_E_UNSUPPORTED_VALUE;
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetCodecByPayload, payload is "
                            << codec.pltype << ", m_iChannelID = " << m_nChannelId
                            << ", payloadVersion = " << static_cast<unsigned>(payloadVersion));
    // The network thread reads the decoder under the codec lock: the render
    // thread only tries it (a miss keeps the decoder; the caller renders
    // this frame as silence and the next packet tries again).
    std::unique_lock<std::recursive_mutex> swap(m_CodecSwapLock, std::try_to_lock);
    if (!swap.owns_lock()) {
        m_nCodecSwapsDeferred.fetch_add(1, std::memory_order_relaxed);
        return TAV_E_OPERATION_FAILED;
    }
    // Makes DoDecode pass the SSRC to the new decoder.
    m_dwDecoderSSRC = 0;
    // The payload version becomes part of the descriptor and so of the parameters; a prepared
    // decoder for another version does not match.
    codec.bFlag = payloadVersion;
    int ret = 0;
    if (!TakeReadyDecoder(codec)) {
        // No decoder ready for it: build one here, as a first packet of a type
        // the table lacked a decoder for at the last refresh would.
        RetireActiveDecoder();
        ret = SetCodecInstLocked(codec);
    }
    // The report below needs the statistics entity, not the decoder, so the network thread is not
    // kept waiting for it.
    swap.unlock();
    // A refused setup is not reported as a new payload type.
    if (ret != static_cast<int>(TAV_E_CODEC_SETUP_REFUSED)) ReportPayloadTypeToStovara(true);
    return ret;
}

tagQixAEDecodePara CQixAePlaybackChannel::DecodeParaFor(const tagQixAECodecInst& codec) const {
    // The frame length SetCodecInst would set for codec (the current one is
    // the render thread's).
    tagQixAEDecodePara para;
    // Samples per packet to milliseconds: 960 * 1000 / 48000 = 20. Without a usable rate 20 ms is
    // assumed, which also avoids dividing by zero.
    BuildDecodePara(codec, para, codec.plfreq > 0 ? static_cast<uint32_t>(codec.pacsize * 1000 / codec.plfreq) : 20u);
    return para;
}

CQixAePlaybackChannel::DecoderBuild* CQixAePlaybackChannel::BuildDecoder(const tagQixAECodecInst& codec,
                                                                         bool& none) {
    // Null with none false is a failure, and the next refresh tries again. Null with none true
    // means the library has no decoder for this type, and RefreshDecoders stops asking. A returned
    // build belongs to the caller.
    IQixAECodec* inst = nullptr;
    none = false;
    if (CreateQixAECodecInstanceWithCID(&inst, codec, m_uCallId, m_byCodecCreationFlag) != 0) return nullptr;
    if (inst == nullptr) {
        none = true;  // success with a null instance: a codec not carried
        return nullptr;
    }
    auto* build = new (std::nothrow) DecoderBuild;
    if (build == nullptr) {
        DestroyQixAECodecInstance(inst);
        return nullptr;
    }
    build->pltype = codec.pltype;
    build->codec = inst;
    // Kept with the decoder so that the refresh and the render thread can later tell whether it
    // still fits.
    build->para = DecodeParaFor(codec);
    // The model path is set before InitDecoder so that it is known when the decoder is
    // initialised.
    inst->SetModelPathInfo(&m_ModelPath);
    if (inst->InitDecoder(build->para) != 0) {
        FreeDecoderBuild(build);
        return nullptr;
    }
    return build;
}

// Accepts null, which RefreshDecoders relies on when the render thread has emptied a slot first.
void CQixAePlaybackChannel::FreeDecoderBuild(DecoderBuild* build) {
    if (build == nullptr) return;
    if (build->codec != nullptr) DestroyQixAECodecInstance(build->codec);
    delete build;
}

// Does the slow work for the render thread: destroys what it has retired and fills the empty slots
// with ready decoders. The lock keeps two refreshes apart; the render thread does not take it and
// meets this method only through atomics and the retire queues.
void CQixAePlaybackChannel::RefreshDecoders() {
    std::lock_guard<std::mutex> lock(m_decoderRefreshLock);
    while (auto* build = m_retiredBuilds.PopT<DecoderBuild>()) FreeDecoderBuild(build);
    while (auto* codec = m_retiredDecoders.PopT<IQixAECodec>()) DestroyQixAECodecInstance(codec);
    // A negative count means the list has not been made yet, so the codec table is read once.
    if (m_nPrebuiltTypes.load(std::memory_order_relaxed) < 0) {
        // Every type of the codec table, but comfort noise.
        int n = 0;
        int count = 0;
        if (QixAEGetSupportedCodecNum(&count) == 0) {
            for (int i = 0; i < count && n < kMaxPrebuiltDecoders; ++i) {
                tagQixAECodecInst c;
                if (EnumerateQixAECodec(&c, i) != 0 || c.pltype == 13) continue;
                m_prebuiltTypes[n++].store(c.pltype, std::memory_order_relaxed);
            }
        }
        // Published after the entries: a render thread that reads this count with acquire order
        // finds the types filled in.
        m_nPrebuiltTypes.store(n, std::memory_order_release);
    }
    const int n = m_nPrebuiltTypes.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
        const int pltype = m_prebuiltTypes[i].load(std::memory_order_relaxed);
        if (pltype < 0) continue;  // the library carries no decoder for it
        tagQixAECodecInst codec;
        if (FindCodecDescriptor(pltype, codec) != 0) continue;
        // A build for other parameters (the media type changed meanwhile) is rebuilt.
        DecoderBuild* ready = m_readyDecoders[i].load(std::memory_order_acquire);
        if (ready != nullptr) {
            const tagQixAEDecodePara want = DecodeParaFor(codec);
            // Still fits the current parameters, so it stays in its slot.
            if (std::memcmp(&ready->para, &want, sizeof want) == 0) continue;
            // The render thread may take the decoder at the same moment. The exchange gives the
            // pointer to one side; this side then gets null and frees nothing.
            ready = m_readyDecoders[i].exchange(nullptr, std::memory_order_acq_rel);
            FreeDecoderBuild(ready);
        }
        bool none = false;
        DecoderBuild* build = BuildDecoder(codec, none);
        // Release order makes the finished decoder visible along with its pointer.
        if (build != nullptr) m_readyDecoders[i].store(build, std::memory_order_release);
        // Marks the type so that later refreshes pass over it.
        if (none) m_prebuiltTypes[i].store(-1, std::memory_order_relaxed);
    }
}

// Installs a decoder prepared for this type. The caller holds m_CodecSwapLock. False means there
// was none or it did not fit, and the active decoder is then unchanged.
bool CQixAePlaybackChannel::TakeReadyDecoder(const tagQixAECodecInst& codec) {
    int slot = -1;
    const int n = m_nPrebuiltTypes.load(std::memory_order_acquire);
    for (int i = 0; i < n && i < kMaxPrebuiltDecoders; ++i)
        if (m_prebuiltTypes[i].load(std::memory_order_relaxed) == codec.pltype) slot = i;
    if (slot < 0) return false;
    // Taking the pointer out of the slot makes this thread the owner; a refresh can no longer free
    // it.
    DecoderBuild* build = m_readyDecoders[slot].exchange(nullptr, std::memory_order_acq_rel);
    if (build == nullptr) return false;
    const tagQixAEDecodePara want = DecodeParaFor(codec);
    if (std::memcmp(&build->para, &want, sizeof want) != 0) {
        // Built for another rate or payload version: the refresh rebuilds it.
        if (!m_retiredBuilds.PushT(build)) m_readyDecoders[slot].store(build, std::memory_order_release);
        return false;
    }
    // The slot is empty now, so a refresh is requested to fill it again.
    m_bDecoderRefreshDue.store(true, std::memory_order_release);
    // Has to come before the pointers are overwritten below, because it works on the decoder still
    // stored in them.
    RetireActiveDecoder();
    // What SetCodecInst does, with the decoder built beforehand: descriptor,
    // frame length, parameters, and the time-scale modifiers reset.
    AssignCodecInst(codec, m_CodecType);
    m_pCodecInst = build->codec;
    // Remembers that the decoder belongs to a build, so that RetireActiveDecoder hands both over
    // together.
    m_pActiveBuild = build;
    // The delay figure in PrepareRawData and the silence of DoZeroTSM are computed with this
    // length.
    m_uFrameDurationMs = build->para.nFrameMs;
    m_lastDecodePara = build->para;
    // Audio still held from the previous codec is dropped by the reset.
    if (m_pSpeedM != nullptr) m_pSpeedM->ResetTSM(static_cast<int>(m_MediaType.nSamplesPerSec));
    if (m_pStereoSpeedM != nullptr) m_pStereoSpeedM->Reset(static_cast<int>(m_MediaType.nSamplesPerSec));
    return true;
}

// Takes the decoder out of use without destroying it on the render thread where possible. A
// decoder from a build leaves with that build, one made on the spot goes to its own queue.
void CQixAePlaybackChannel::RetireActiveDecoder() {
    m_bDecoderRefreshDue.store(true, std::memory_order_release);
    if (m_pActiveBuild != nullptr) {
        // The build leaves with its decoder; the refresh destroys both.
        if (m_retiredBuilds.PushT(m_pActiveBuild)) {
            m_pActiveBuild = nullptr;
            m_pCodecInst = nullptr;
            return;
        }
        // Queue full (no refresh for a long time): destroy it here.
        FreeDecoderBuild(m_pActiveBuild);
        m_pActiveBuild = nullptr;
        m_pCodecInst = nullptr;
        return;
    }
    // With a full queue m_pCodecInst stays set and the decoder remains with the channel.
    if (m_pCodecInst != nullptr && m_retiredDecoders.PushT(m_pCodecInst)) m_pCodecInst = nullptr;
    // Otherwise SetCodecInst destroys it, as before.
}

// For control threads: passing false makes the report wait for the data lock and the entity.
int CQixAePlaybackChannel::updatePayloadTypeToStovara() { return ReportPayloadTypeToStovara(false); }

// Tells the statistics entity which payload type is decoded. Control threads may wait for locks.
// The render thread, which already holds the data lock in its pull, only tries the entity lock.
int CQixAePlaybackChannel::ReportPayloadTypeToStovara(bool renderThread) {
    int pt = -1;
    if (renderThread) {
        pt = m_CodecType.pltype;
    } else {
        // The render thread replaces the decoder under the data lock.
        DataLock lock(*this);
        pt = m_CodecType.pltype;
    }
    // Types outside 0, 8, 9, 18 and 101..107 are reported as -1.
    const bool known = pt == 0 || pt == 8 || pt == 9 || pt == 18 || (pt >= 101 && pt <= 107);
    auto update = [&](tavStore::StovaraEntity& e) { e.updatePayloadType(m_nChannelId, known ? pt : -1); };
    bool have = false;
    if (renderThread) {
        // The render thread never waits: while another thread holds the
        // entity the report stays pending and the next pull retries it.
        std::unique_lock<std::mutex> g(m_StatEntityLock, std::try_to_lock);
        // Pending depends on the lock alone. If the lock was free but there is no entity, nothing
        // is retried; setIdentityInPlaybackChannel reports again once it has created one.
        m_bPayloadTypePending = !g.owns_lock();
        if (!g.owns_lock()) return 0;
        have = m_pAudioStatInfo != nullptr;
        if (have) update(*m_pAudioStatInfo);
    } else {
        have = WithStatEntity(update);
    }
    if (!have) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::updatePayloadTypeToStovara, m_pAudioStatInfo is NULL");
        return TAV_E_POINTER;
    }
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::updatePayloadTypeToStovara, call m_pAudioStatInfo->updatePayloadType(), "
                        "m_CodecType.pltype is "
                            << pt << ", m_iChannelID = " << m_nChannelId);
    return 0;
}

int CQixAePlaybackChannel::GetDecoderPara(tagQixAEDecodePara& para) {
    if (m_pCodecInst == nullptr) return TAV_E_OBJECT_NOT_EXIST;
    return m_pCodecInst->GetDecoderConfig(&para);
}

int CQixAePlaybackChannel::SetDecoderPara(tagQixAEDecodePara para) {
    if (m_pCodecInst == nullptr) return TAV_E_OBJECT_NOT_EXIST;
    // Sets up the existing decoder anew. m_lastDecodePara and the parameters kept in the active
    // build are not changed by this call.
    return m_pCodecInst->InitDecoder(para);
}

// Without a decoder stats is left as it was and the result is still 0, so the caller should
// initialise the record first.
int CQixAePlaybackChannel::GetCodecStatistics(tagQixAECodecStatistics& stats) {
    // Control threads: the render thread replaces the decoder under the data lock.
    DataLock lock(*this);
    if (m_pCodecInst != nullptr) {
        stats.bFlag = m_CodecStatics.bFlag;
        stats.bSecond = m_CodecStatics.bSecond;
        stats.nValue1 = m_CodecStatics.nValue1;
        stats.PtType = m_CodecType.pltype;
        stats.nValue3 = 0;
    } else if (GetStatus() == kQixAeChannelStarted) {
        QIXAE_TRACE_THIS(3, "CQixAePlaybackChannel::GetCodecStatistics() m_pAudioCodec="
                                << static_cast<const void*>(m_pCodecInst));
    }
    return 0;
}

// Costs are in microseconds and belong to the latest decode of their kind; the counts have grown
// since the last clear.
void CQixAePlaybackChannel::GetPlaybackChannelMetricsElements(ulmarin::tagAudioFrameMetrics& metrics) {
    metrics.value0 = m_wOrbianDecodeCost;
    metrics.value1 = m_wDredDecodeCost;
    metrics.value2 = m_nDredDecodeCount;
    metrics.value3 = m_nClassifyOneCount.load(std::memory_order_relaxed);
    metrics.value4 = m_nClassifyZeroCount.load(std::memory_order_relaxed);
    metrics.value5 = m_wDecodeCost;
}

// m_wOrbianDecodeCost is not cleared here: DoDecode sets it to 0 itself before each packet it
// decodes.
void CQixAePlaybackChannel::ClearPlaybackChannelMetricsElements() {
    m_wDredDecodeCost = 0;
    m_nDredDecodeCount = 0;
    m_nClassifyOneCount.store(0, std::memory_order_relaxed);
    m_nClassifyZeroCount.store(0, std::memory_order_relaxed);
    m_wDecodeCost = 0;
}
