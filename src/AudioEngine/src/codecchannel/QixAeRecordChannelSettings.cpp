// Send channel: settings from the engine, the channel layer and the
// configuration library.
#include <algorithm>
#include <cstring>

#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/QixAeRecordChannelEncoderThread.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {

// InitTavConfig uses this toggle only for share sessions and the ones below only for audio
// sessions.
constexpr int kToggleLoopbackMusic = 145;
constexpr int kToggleMultiMic = 223;
constexpr int kToggleDeepRed = 252;
constexpr int kToggleDeepRedDotProduct = 256;
constexpr int kToggleTxBwe = 272;
constexpr int kToggleDpc4TxBnr = 325;
constexpr int kToggleBnr8k = 331;
constexpr int kToggleOpus161 = 343;

// First call, then every 1000th, over all channels.
std::atomic<uint32_t> g_noCodecStatistics{0};

}  // namespace

// Starting values for the structures passed to the codec's GetEncoderParams and GetStatistics.
// Fields not named here are zero, so a field the codec leaves alone has a defined value.
tagQixAEEncodePara CQixAeRecordChannel::EncodeParaPreset() {
    tagQixAEEncodePara p{};
    p.nEncodeMode = 2048;
    p.nBandwidth = 1100;
    p.byParam63 = 1;
    return p;
}

int CQixAeRecordChannel::UpdateAgcOptimalParam(const void* data, unsigned size) {
    // No lock is taken here. The sink pointer is passed together with its lock, which leaves the
    // locking to SendPostAgc.
    return SendPostAgc::UpdateAgcOptimalParam(data, size, m_EventSinkLock, m_pEventSink);
}

int CQixAeRecordChannel::UpdateSSRC(unsigned ssrc) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::UpdateSSRC(),m_dwRTPSSRC:" << m_dwRTPSSRC.load() << ",  ssrc:" << ssrc);
    // Stored even without a codec, so the channel keeps the identifier. The codec lock covers both
    // steps, so no other holder of it sees the channel and the codec with different values.
    m_dwRTPSSRC.store(ssrc);
    if (m_pCodecInst != nullptr) m_pCodecInst->SetSSRC(ssrc);
    return 0;
}

int CQixAeRecordChannel::SetSenderBitrateStatus(unsigned bitrate) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    // Without a codec the bitrate is dropped, not remembered, and the result is still 0. A codec
    // created later does not get it from here.
    if (m_pCodecInst != nullptr) m_pCodecInst->SetParameter({QIXAE_PARAM_BITRATE, bitrate, 0, 0});
    return 0;
}

int CQixAeRecordChannel::SetSenderNetWorkSatus(QIXAE_QOS_NETWORK_PARAM* param) {
    if (param == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) return 0;
    // The three values go in under one hold of the lock, so other holders never meet a codec with
    // only some of them applied. The single results are not passed on; the caller gets 0.
    m_pCodecInst->SetParameter({QIXAE_PARAM_BITRATE, param->bitRate, 0, 0});
    m_pCodecInst->SetParameter({QIXAE_PARAM_NETWORK, param->networkValue, 0, 0});
    m_pCodecInst->SetParameter({QIXAE_PARAM_MAX_INTERNAL_RATE, param->maxInternalSampleRate, 0, 0});
    updateSendCodecInfoToStovara();
    return 0;
}

int CQixAeRecordChannel::EnableDropSeconds(int ms, bool enable) {
    m_bDropSeconds.store(enable, std::memory_order_relaxed);
    if (enable) {
        const uint32_t frameMs = m_uSendFrameDurationMs;
        // Whole frames only: 1000 ms at 20 ms per frame gives 50 packets, and 50 ms gives 2. While
        // the frame duration is still 0, 30 ms is assumed to avoid dividing by zero, so 1000 ms
        // gives 33.
        const uint32_t count = frameMs != 0 ? static_cast<uint32_t>(ms) / frameMs
                                            : static_cast<uint32_t>(std::max(0, ms / 30));
        m_nDropMillionSeconds.store(static_cast<uint32_t>(std::max(0, ms)), std::memory_order_relaxed);
        m_nDropPacketCount.store(count, std::memory_order_relaxed);
        // Every enable restarts the frame count; disabling leaves the counter as it is.
        m_uFrameCounter.store(0, std::memory_order_relaxed);
    } else {
        m_nDropMillionSeconds.store(0, std::memory_order_relaxed);
        m_nDropPacketCount.store(0, std::memory_order_relaxed);
    }
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableDropSeconds(), nMilSec:"
                            << ms << ", bEnable:" << enable << ", m_nDropMillionSeconds:"
                            << m_nDropMillionSeconds.load() << ", m_nDropPacketCount:" << m_nDropPacketCount.load());
    return 0;
}

int CQixAeRecordChannel::GetDropSeconds(int& ms, bool& enable) {
    // Returns the requested time, not the time covered by whole packets: 50 ms at 20 ms per frame
    // reads back as 50 although the packet count is 2. After a disable it reads 0.
    ms = static_cast<int>(m_nDropMillionSeconds.load(std::memory_order_relaxed));
    enable = m_bDropSeconds.load(std::memory_order_relaxed);
    return 0;
}

int CQixAeRecordChannel::EnableRedFeature(bool /*enable*/) { return static_cast<int>(TAV_E_NOTIMPL); }

int CQixAeRecordChannel::SetExternalMediaProcess(bool enable, IQixMediaProcess* hook) {
    std::lock_guard<std::recursive_mutex> g(m_ExternalProcessLock);
    // The hook is written before the release store of the flag, so a reader that loads the flag
    // with acquire order and sees it set also sees this pointer. The pointer is replaced on
    // disable too, so a null hook clears it.
    m_pMediaProcess = hook;
    m_bExternalProcess.store(enable, std::memory_order_release);
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetExternalMediaProcess(), m_iChannelID:"
                            << m_nChannelId << ", bEnabled:" << enable
                            << ", pMediaProcess:" << static_cast<void*>(hook));
    return 0;
}

int CQixAeRecordChannel::SetVadStatus(bool enable, int level) {
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetVadStatus(), bEnabled:" << enable << ", level:" << level
                                                                         << ", m_bVadEnabled:" << int(m_bVAD)
                                                                         << ", m_nVadLevel:" << m_uVADLevel);
    // Only the on/off state is compared. A call with the same state returns before the level is
    // stored, so a new level takes effect only together with a change of state.
    if ((m_bVAD != 0) == enable) return 0;
    m_bVAD = enable ? 1 : 0;
    m_uVADLevel = static_cast<uint32_t>(level);
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    // The new state is already kept in the members at this point, so a missing codec is not an
    // error.
    if (m_pCodecInst == nullptr) return 0;
    return m_pCodecInst->SetParameter({QIXAE_PARAM_VAD, m_bVAD, m_uVADLevel, 0});
}

int CQixAeRecordChannel::GetVadStatus(bool& enable, int& level) {
    enable = m_bVAD != 0;
    level = static_cast<int>(m_uVADLevel);
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::GetVadStatus(), bEnabled:" << enable << ", level:" << level
                                                                         << ", m_bVadEnabled:" << int(m_bVAD)
                                                                         << ", m_nVadLevel:" << m_uVADLevel);
    return 0;
}

int CQixAeRecordChannel::SetMusicModeConfig(bool on) {
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetMusicModeConfig(), bEnabled:" << on);
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) {
        QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::SetMusicModeConfig(), m_pAudioCodec == NULL");
        return static_cast<int>(TAV_E_POINTER);
    }
    tagQixAEEncoderParams p{};
    p.para = EncodeParaPreset();
    // The query doubles as a capability test. It comes before m_bMusicMode is touched, so a codec
    // without these parameters leaves the mode unchanged.
    if (static_cast<uint32_t>(m_pCodecInst->GetEncoderParams(&p)) == AUDIOCODEC_ERROR_NOTIMPL) {
        QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::SetMusicModeConfig(), MusicModeConfig AUDIOCODEC_ERROR_NOTIMPL");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    // Tested after the query, so an unsupported codec is reported even when the requested mode is
    // already set.
    if ((m_bMusicMode != 0) == on) return 0;
    m_bMusicMode = on ? 1 : 0;
    const uint32_t complexity = on ? 10u : 5u;
    if (p.nComplexity == complexity) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusComplexity(), OpusComplexity won't change");
    }
    m_pCodecInst->SetParameter({QIXAE_PARAM_COMPLEXITY, complexity, 0, 0});
    const uint32_t application = on ? 2049u : 2048u;
    if (p.nApplication == application) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusApplication(), OpusApplication won't change");
    }
    // The caller sees only this result; the one from the complexity call is not passed on.
    return m_pCodecInst->SetParameter({QIXAE_PARAM_APPLICATION, application, 0, 0});
}

int CQixAeRecordChannel::SetFullbandVoipStatus(bool enable) {
    // Only records the choice. A codec that is already running is not told here.
    m_bFullBand = enable ? 1 : 0;
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetFullbandVoipStatus(), bEnabled:" << enable);
    return 0;
}

int CQixAeRecordChannel::EnableOpusVBR(bool enable) {
    // Like the full-band flag, this is only stored; no parameter is sent to the current codec.
    m_uVBR = enable ? 1u : 0u;
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::EnableOpusVBR(), bEnabled:" << enable);
    return 0;
}

int CQixAeRecordChannel::SetDREDEncStatusByPerf(bool on) {
    // Set before the codec test, so the choice is kept and 0 returned when there is no codec yet.
    m_bDRED = on ? 1 : 0;
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetDREDEncStatusByPerf(), bEnabled:" << on);
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) return 0;
    // For this parameter the switch travels in the last field and the two before it stay 0, unlike
    // the VAD and FEC calls, which put it in the first value.
    return m_pCodecInst->SetParameter({QIXAE_PARAM_DRED, 0, 0, on ? 1u : 0u});
}

int CQixAeRecordChannel::GetCodecStatistics(tagQixAECodecStatistics& out) {
    {
        std::lock_guard<std::recursive_mutex> g(m_CodecLock);
        if (m_pCodecInst != nullptr) {
            // The preset supplies the mode and bandwidth reported if the codec fills in neither.
            // Without a codec this whole block is skipped and these fields of out keep what the
            // caller had in them.
            tagQixAEEncodePara p = EncodeParaPreset();
            m_pCodecInst->GetStatistics(&p);
            // Comes from the channel's own record, written by SetFECStatus and
            // updateCodecStaticsLBRRflag, not from the codec.
            out.bFlag = m_CodecStatics.bFlag;
            out.bSecond = 0;
            out.PtType = m_CodecType.pltype;
            out.nEncodeMode = p.nEncodeMode;
            out.nEncodeBandwidthMode = p.nBandwidth;
            out.nBitRate = p.nBitRate;
        } else {
            uint32_t n = g_noCodecStatistics.load(std::memory_order_relaxed);
            // The counter runs from 1 to 1000 and then returns to 1, so calls 1, 1001 and 2001
            // write the trace. This keeps a polling caller from flooding the log.
            n = n >= 1000 ? 1 : n + 1;
            g_noCodecStatistics.store(n, std::memory_order_relaxed);
            if (n == 1) {
                QIXAE_TRACE_THIS(1, "CQixAeRecordChannel::GetCodecStatistics() m_pAudioCodec="
                                        << static_cast<void*>(m_pCodecInst));
            }
        }
    }
    if (m_pThread != nullptr) {
        const uint32_t dropped = static_cast<uint32_t>(m_pThread->GetDroppedTotal());
        // Milliseconds of audio dropped since the previous call, at 10 ms per block: a total of 12
        // with 9 already seen gives 30. The unsigned difference stays right when the 32-bit total
        // wraps.
        out.nValue3 = (dropped - m_uSeenDroppedStats) * 10u;
        m_uSeenDroppedStats = dropped;
    }
    return 0;
}

uint32_t CQixAeRecordChannel::getEncodeDropFrameInMSForStovara() {
    if (m_pThread == nullptr) return 0;
    // Same calculation as in GetCodecStatistics but with its own mark, so neither reader uses up
    // the drops the other has yet to report. Each call moves the mark, so a second call straight
    // after returns only new drops.
    const uint32_t dropped = static_cast<uint32_t>(m_pThread->GetDroppedTotal());
    const uint32_t ms = (dropped - m_uSeenDroppedStovara) * 10u;
    m_uSeenDroppedStovara = dropped;
    return ms;
}

int CQixAeRecordChannel::SetDataMutingInDigtial(bool muted) {
    m_bDigitalMute = muted ? 1 : 0;
    // There is no early return for an unchanged state, so a repeated call refreshes the metric
    // again. It runs after the flag is stored.
    m_Bnr.UpdateMQEMetric4BNR();
    QIXAE_TRACE_THIS(3, "[CheckPoint]" << "[Capture]" << "Set Digital Mute," << ", channelID = " << m_nChannelId
                                       << ", bMuted = " << muted << ", result = 0");
    return 0;
}

int CQixAeRecordChannel::SetOpusMaxInternalSamplerate(unsigned rate) {
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetOpusMaxInternalSamplerate(), MaxInternalSamplerate:" << rate);
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusMaxInternalSamplerate(), m_pAudioCodec == NULL");
        return static_cast<int>(TAV_E_POINTER);
    }
    tagQixAEEncoderParams p{};
    p.para = EncodeParaPreset();
    // A codec that cannot report its parameters is refused here, before anything is set.
    if (static_cast<uint32_t>(m_pCodecInst->GetEncoderParams(&p)) == AUDIOCODEC_ERROR_NOTIMPL) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusMaxInternalSamplerate(), MaxInternalSamplerate "
                            "AUDIOCODEC_ERROR_NOTIMPL");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    // Compared with the rate the codec reports, not with a copy in the channel, so a newly created
    // codec gets its value even if the same rate was requested before.
    if (p.nMaxInternalRate != rate) {
        const int ret = m_pCodecInst->SetParameter({QIXAE_PARAM_MAX_INTERNAL_RATE, rate, 0, 0});
        // The statistics are refreshed whatever the codec answered; the codec's own result still
        // goes to the caller.
        updateSendCodecInfoToStovara();
        return ret;
    }
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusMaxInternalSamplerate(), MaxInternalSamplerate won't change");
    return 0;
}

int CQixAeRecordChannel::SetOpusMaxDredDuration(unsigned duration) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusMaxDredDuration(), m_pAudioCodec == NULL");
        return static_cast<int>(TAV_E_POINTER);
    }
    // Nothing is stored in the channel, so a duration that arrives before the codec exists is
    // answered with an error and not applied later from here.
    return m_pCodecInst->SetMaxDredDuration(duration);
}

int CQixAeRecordChannel::SetFECStatus(bool on) {
    QIXAE_TRACE_THIS(3, "CQixAeRecordChannel::SetFECStatus(), bEnabled:" << on);
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    // The record and the statistics entity take the requested state before the codec is looked at.
    // They therefore show the request even when the call goes on to return an error.
    m_CodecStatics.bFlag = on ? 1 : 0;
    WithStatEntity([on](tavStore::StovaraEntity& e) { e.updateFecFlag(on); });
    if (m_pCodecInst == nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetFECStatus(), m_pAudioCodec == NULL");
        return static_cast<int>(TAV_E_POINTER);
    }
    bool current = false;
    if (static_cast<uint32_t>(m_pCodecInst->GetInbandFECStatus(&current)) == AUDIOCODEC_ERROR_NOTIMPL) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetFECStatus(), GetOpusFECEncFlag AUDIOCODEC_ERROR_NOTIMPL");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    if (current != on) {
        // The second value follows the switch: 1 goes with 100, and 0 with 0. It is sent only on a
        // change, so repeated requests do not disturb the encoder.
        return m_pCodecInst->SetParameter({QIXAE_PARAM_INBAND_FEC, on ? 1u : 0u, on ? 100u : 0u, 0});
    }
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetFECStatus(), fec flag won't change");
    return 0;
}

int CQixAeRecordChannel::GetFECStatus(bool& on) {
    std::lock_guard<std::recursive_mutex> g(m_CodecLock);
    if (m_pCodecInst == nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::GetFECStatus(), m_pAudioCodec == NULL");
        return static_cast<int>(TAV_E_POINTER);
    }
    // Read into a local first: on both error returns the caller's variable keeps its old value.
    bool flag = false;
    if (static_cast<uint32_t>(m_pCodecInst->GetInbandFECStatus(&flag)) == AUDIOCODEC_ERROR_NOTIMPL) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::GetFECStatus(), GetOpusFECEncFlag AUDIOCODEC_ERROR_NOTIMPL");
        return static_cast<int>(TAV_E_INVALIDARG);
    }
    on = flag;
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::GetFECStatus(), bEnabled = " << on);
    return 0;
}

void CQixAeRecordChannel::updateCodecStaticsLBRRflag(bool flag) {
    // Records the state without touching the codec, whereas SetFECStatus also applies it.
    m_CodecStatics.bFlag = flag ? 1 : 0;
    WithStatEntity([flag](tavStore::StovaraEntity& e) { e.updateFecFlag(flag); });
}

void CQixAeRecordChannel::SetContentEncodePara(tagQixAEEncodePara& para) {
    // Loopback music is tested first and overrides the channel count: a mono stream then gets
    // complexity 10, no FEC, mode 2049 and bandwidth 1105, the same as stereo.
    if (m_bLoopbackMusic != 0) {
        para.nComplexity = 10;
        para.bInbandFEC = 0;
        para.nEncodeMode = 2049;
        para.nBandwidth = 1105;
    } else if (para.nChannels == 1) {
        para.nComplexity = 5;
        para.bInbandFEC = 1;
        para.nEncodeMode = 2048;
        para.nBandwidth = 1104;
    } else if (para.nChannels == 2) {
        para.nComplexity = 10;
        para.bInbandFEC = 0;
        para.nEncodeMode = 2049;
        para.nBandwidth = 1105;
    }
    // Reached on every path. With a channel count other than 1 or 2 and no loopback music, the
    // caller's values go through unchanged. The caller also sees the edits, since para is a
    // reference.
    ResetEncoderPara(para);
}

void CQixAeRecordChannel::SetDisableMobileBestGainRefactor(bool disable) {
    // Repeated calls with the same value return before the trace, so only real changes are logged.
    // SetMobileLowVolFix below works the same way.
    if ((m_bDisableMobileBestGainRefactor != 0) == disable) return;
    m_bDisableMobileBestGainRefactor = disable ? 1 : 0;
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetDisableMobileBestGainRefactor, disable = " << disable);
}

void CQixAeRecordChannel::SetMobileLowVolFix(bool enable) {
    if ((m_bMobileLowVolFix != 0) == enable) return;
    m_bMobileLowVolFix = enable ? 1 : 0;
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetMobileLowVolFix, enable = " << enable);
}

void CQixAeRecordChannel::SetMobileMicDeviceChangeStatus() {
    // Every call sets the value back to 50, also when an earlier device change is still marked.
    m_bMicDeviceChanged = 1;
    m_fMicDeviceChangeValue = 50.0f;
}

int CQixAeRecordChannel::InitTavConfig(uint32_t callId, tav::TavSessionType sessionType,
                                       tav::TavDirection direction) {
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitTavConfig"
                            << ", callId=" << callId << ", sessionType=" << static_cast<int>(sessionType)
                            << ", dir=" << static_cast<int>(direction));
    using tavStore::TavConfigEvent;
    if (sessionType == tav::TavSessionType_Share) {
        // The callback captures this, so the subscription must not outlive the channel. It only
        // stores the flag; the encoder parameters follow at the next SetContentEncodePara.
        m_ShareConfigHelper.SubscribeFeatureToggle(
            kToggleLoopbackMusic,
            [this](const TavConfigEvent& ev) {
                const bool on = ev.GetValue().ToBool();
                m_bLoopbackMusic = on ? 1 : 0;
                QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableFullbandForContentAudio, enabled = " << on);
            },
            nullptr, true);
        return 0;
    }
    // For any other session type nothing has been read or subscribed when the error is returned.
    if (sessionType != tav::TavSessionType_Audio) return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);

    tavStore::TavConfigHelper& cfg = m_ConfigHelper;
    // A missing toggle counts as off. This one is read a single time, so later changes do not
    // reach the channel, unlike the subscribed toggles below.
    const bool multiMic = cfg.HaveFeatureToggle(kToggleMultiMic) && cfg.GetFeatureToggle(kToggleMultiMic).ToBool();
    m_bMultiMic.store(multiMic, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableMultiMic = " << multiMic);
    cfg.SubscribeFeatureToggle(
        kToggleDpc4TxBnr,
        [this](const TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            // The channel keeps its own copy and passes the value on to m_Bnr; the toggle
            // callbacks for transmit bandwidth extension and 8k do the same. Both must change
            // together, or the two would work from different settings.
            m_bDpc4TxBnr.store(on, std::memory_order_relaxed);
            m_Bnr.EnableAudioDPC4TxBNR(on);
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableAudioDPC4TxBNR = "
                                    << on << ", m_BNRProfileMode:" << m_Bnr.GetProfileMode());
        },
        nullptr, true);
    cfg.SubscribeFeatureToggle(
        kToggleDeepRed,
        [this](const TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            // Three results: 0 when the toggle is off or m_bDotProduct is 0, otherwise 1 with
            // toggle 256 on and 2 without it. m_bDotProduct and toggle 256 are read when this
            // event arrives, so a later change to either alone does not update m_uRedType.
            if (on && m_bDotProduct != 0) {
                const bool dot = m_ConfigHelper.HaveFeatureToggle(kToggleDeepRedDotProduct) &&
                                 m_ConfigHelper.GetFeatureToggle(kToggleDeepRedDotProduct).ToBool();
                m_uRedType = dot ? 1u : 2u;
            } else {
                m_uRedType = 0;
            }
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableOpusDeepRed, enable = "
                                    << on << ", dot prod enabled = " << int(m_bDotProduct)
                                    << ", red type = " << m_uRedType);
        },
        nullptr, true);
    cfg.SubscribeFeatureToggle(
        kToggleTxBwe,
        [this](const TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            // One of two separate inputs: this toggle asks for the feature, while the TXBWEPerf
            // setting below can hold it back. Each is stored and forwarded on its own, so the
            // order in which they arrive does not matter here.
            m_bTxBweToggle.store(on, std::memory_order_relaxed);
            m_Bnr.SetTxBweToggle(on);
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableTXBWEFromToggle, enable = " << on);
        },
        nullptr, true);
    // Unlike the multi-mic toggle, an absent toggle leaves m_byCodecCreationFlag at its present
    // value instead of turning it off.
    if (cfg.HaveFeatureToggle(kToggleOpus161)) {
        m_byCodecCreationFlag = cfg.GetFeatureToggle(kToggleOpus161).ToBool() ? 1 : 0;
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitTavConfig, EnableOpus161 = " << int(m_byCodecCreationFlag));
    }
    cfg.SubscribeConfig(
        "TXBWEPerf",
        [this](const TavConfigEvent& ev) {
            // The sense is inverted: true means disabled, so the value must not be treated like
            // the enabling toggles around it.
            const bool disabled = ev.GetValue().ToBool();
            m_bTxBwePerfDisabled.store(disabled, std::memory_order_relaxed);
            m_Bnr.SetTxBwePerfDisabled(disabled);
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::TXBWEPerf, disabled = " << disabled);
        },
        static_cast<tavStore::TavConfigGroup>(0xFFFFFFFF), nullptr, true);
    // The DRED durations are published for the session of the channel's identity.
    const tavStore::TavConfigGroup group = static_cast<tavStore::TavConfigGroup>(m_uIdentityKind);
    // Both values are set before the subscription below is made, so it starts with 30 in place.
    // The group comes from m_uIdentityKind, which therefore has to be set before this method runs.
    cfg.SetTavConfig("OpusSpropDredDuration", tavStore::ConfigData(30), group, false, false);
    cfg.SetTavConfig("OpusDredDuration", tavStore::ConfigData(30), group, false, false);
    cfg.SubscribeConfig(
        "OpusSpropDredDuration",
        [this](const TavConfigEvent& ev) {
            const int d = ev.GetValue().ToInt();
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetOpusMaxDredDuration, duration = " << d);
            // Clamped before the cast, since -1 would otherwise turn into 4294967295. The result
            // is ignored: with no codec yet, the call has no effect beyond its trace.
            SetOpusMaxDredDuration(static_cast<unsigned>(std::max(0, d)));
        },
        static_cast<tavStore::TavConfigGroup>(0xFFFFFFFF), nullptr, true);
    cfg.SubscribeFeatureToggle(
        kToggleBnr8k,
        [this](const TavConfigEvent& ev) {
            const bool on = ev.GetValue().ToBool();
            // Stored for the channel first, then given to m_Bnr, so the channel's copy is already
            // current when m_Bnr handles the change.
            m_bBnr8kToggle.store(on, std::memory_order_relaxed);
            m_Bnr.SetBnr8kToggle(on);
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableBNR8K enable = " << on);
        },
        nullptr, true);
    return 0;
}
