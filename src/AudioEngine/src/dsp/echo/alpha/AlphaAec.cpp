/*
 * Wraps one echo canceller core behind the public interface. The factory functions turn a rate and
 * a window length into a layout, and hand out an instance only when its core, work buffer and
 * statistics all exist, so the other methods use those pointers without checks. A process call
 * brings the levels down to the core's range, runs the whole frames, scales the results back and
 * then updates the echo score. The status queries and switches go to the same core, and the status
 * record also carries the score left by the latest completed process call.
 */
#include "dsp/echo/alpha/AlphaAec.h"

#include "dsp/echo/common/EchoFpuGuard.h"
#include "foundation/AeTrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace AAEC {

// Adds this call's mean powers to the running sums and scores the averages of the last finished
// period of eight calls. Until the first period ends the averages are zero: 0 < 0.2 * 1e-10 holds
// and the other two power tests fail, so the score is 1, or 2 with echoFlag set.
float AAECPowerStats::UpdatePowerStats(const float* mic, const float* far, const float* out, int n, int echoFlag) {
    if (n > 0) {
        double s[4] = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            // The difference between output and mic is the part that was removed.
            const double d = static_cast<double>(out[i]) - mic[i];
            s[0] += static_cast<double>(mic[i]) * mic[i];
            s[1] += static_cast<double>(far[i]) * far[i];
            s[2] += static_cast<double>(out[i]) * out[i];
            s[3] += d * d;
        }
        // Dividing by the squared scale makes the powers relative to full scale: a constant 3276.8
        // at scale 32768 gives 0.01. The thresholds below therefore hold for any sample range.
        const double norm = 1.0 / (static_cast<double>(n) * m_scale * m_scale);
        for (int i = 0; i < 4; ++i) m_sum[i] += static_cast<float>(s[i] * norm);
    }
    ++m_calls;
    // With the mask at 7 this is true on calls 8, 16, 24 and so on. A call with n of 0 still
    // counts and adds no power, which lowers that period's average.
    if ((m_calls & m_mask) == 0) {
        for (int i = 0; i < 4; ++i) {
            m_avg[i] = m_sum[i] / 8.0f;
            m_sum[i] = 0.f;
        }
    }
    float score = 0.f;
    if (m_avg[2] < 0.2f * (m_avg[0] + 1e-10f)) score += 1.f;
    if (m_avg[1] > m_farThreshold) score += 1.f;
    if (m_avg[3] > 2.f * m_avg[2]) score += 1.f;
    if (echoFlag != 0) score += 1.f;
    return score;
}

AAEC::AAEC(float Valu0dB, int fs, int fftlen, int framelen, AAEC_Param* param) {
    if (Valu0dB > 2.0f) {
        m_scale = Valu0dB;
        m_invScale = 1.0f / Valu0dB;
        m_scaling = true;
    } else if (Valu0dB > 0.0f) {
        m_scale = Valu0dB;
        m_invScale = 1.0f / Valu0dB;
        m_scaling = false;
    } else {
        // No usable full scale was given: the signals still go through the work buffer, at
        // unchanged level, so the block limit of fs/10 samples applies here too.
        m_scale = m_invScale = 1.0f;
        m_scaling = true;
    }
    // The requested lengths enter the configuration only together with a parameter block.
    m_cfg.hasParams = param ? 1 : 0;
    if (param) {
        m_cfg.nlp_AES_mode = param->nlp_AES_mode;
        m_cfg.nr_gain_scaling = param->nr_gain_scaling;
        m_cfg.cng_gain = param->cng_gain;
        m_cfg.fftLength = fftlen;
        m_cfg.frameLength = framelen;
    }
    m_core = new (std::nothrow) AEC(&m_cfg, fs);
    m_half = std::max(0, fs / 10);
    // At 48 kHz this is 2 * 4800 + 1 floats; the extra one keeps the size above zero. A failed
    // allocation leaves a null pointer, which Valid() reports.
    m_work = new (std::nothrow) float[static_cast<size_t>(2 * m_half) + 1];
    if (m_work) std::memset(m_work, 0, sizeof(float) * (static_cast<size_t>(2 * m_half) + 1));
    m_stats = new (std::nothrow) AAECPowerStats(Valu0dB);
}

AAEC::~AAEC() {
    delete m_stats;
    delete[] m_work;
    // The core was built with the address of m_cfg; deleting it here, in the destructor body,
    // happens while that member still exists.
    delete m_core;
}

int AAEC::process(float* mic, float* far, float* out, int micLength, int farLength, float* linearOut, unsigned int,
                  float* echoOut) {
    qix_echo::ScopedFtzDaz fpu;
    if (micLength != farLength) return -1;
    if (!mic || !far || !out) return -1;
    const int n = micLength;
    // The scaled copies live in two halves of fs/10 samples each.
    if (m_scaling && n > m_half) return -1;
    const float* m = mic;
    const float* f = far;
    if (m_scaling) {
        float* wm = m_work;
        // The far copy starts m_half samples in, so a longer block would run the mic copy into it.
        float* wf = m_work + m_half;
        for (int i = 0; i < n; ++i) {
            wm[i] = mic[i] * m_invScale;
            wf[i] = far[i] * m_invScale;
        }
        m = wm;
        f = wf;
    }
    const int L = m_core->FrameLength();
    // Integer division drops a partial frame: 1000 samples with L = 480 give two frames, and the
    // last 40 are not processed.
    for (int k = 0; k < n / L; ++k) {
        const int o = k * L;
        m_core->Aec_ProcessFrame(m + o, f + o, out + o, linearOut ? linearOut + o : nullptr,
                                 echoOut ? echoOut + o : nullptr);
        // True on the second frame after construction or Reset, then every 2000 frames.
        if (m_core->Get_AEC_EC() && m_frames % 2000 == 1) {
            FrqAAEC* lf = m_core->Linear();
            QIXAE_TRACE(2, "AAEC delay estimation info, frame size :" << L << ", est_delay1 :"
                                                                     << FrqAAEC_GetDelay(lf, 1)
                                                                     << ", delay_confidence1 :"
                                                                     << FrqAAEC_GetDelayConfidence(lf, 1));
        }
        ++m_frames;
    }
    if (m_scaling) {
        // Only the samples the core wrote are scaled: a tail past the last
        // whole frame stays as the caller left it.
        const int done = (n / L) * L;
        for (int i = 0; i < done; ++i) out[i] *= m_scale;
        // The optional outputs may be null and, unlike out, are limited to the 16-bit sample
        // range.
        auto scaleClamp = [&](float* a) {
            if (!a) return;
            for (int i = 0; i < done; ++i) a[i] = std::min(32767.f, std::max(-32768.f, a[i] * m_scale));
        };
        scaleClamp(linearOut);
        scaleClamp(echoOut);
    }
    // Must follow the scaling back: the statistics divide all three signals by the same full
    // scale, so out has to be at the caller's level like mic and far.
    m_echoScore = m_stats->UpdatePowerStats(mic, far, out, n, GetEchoFlag());
    return 1;
}

// A value that is neither AEC_ON nor AEC_OFF changes nothing, whereas SetNLP_OnOff takes it as
// off.
void AAEC::SetNR_OnOff(AECONOFF v) {
    if (v == AEC_ON) {
        m_core->Set_AEC_NR_OFF(true);
    } else if (v == AEC_OFF) {
        m_core->Set_AEC_NR_OFF(false);
    }
}

// The power averages and the last echo score carry over a reset.
void AAEC::Reset() {
    m_core->ResetDetectorAndFilter();
    m_frames = 0;
}

tagAAECStatusInfo AAEC::GetAecInfo() {
    tagAAECStatusInfo r{};
    r.echoDelay = m_core->Get_AEC_Echo_Delay();
    r.delayValid = m_core->Get_AEC_Echo_Delay_Valid_Flag();
    r.alignedFarIndex = m_core->Get_AEC_Aligned_Far_Index();
    r.echoFlag = GetEchoFlag();
    // The small offset keeps the logarithm finite: a noise power of 0 reads as -120 dB.
    r.noiseLevelDb = 10.0f * std::log10(GetNoisePower() + 1e-12f);
    r.noiseLevelDbCopy = r.noiseLevelDb;
    r.farVad = m_core->Get_AEC_Far_Vad();
    r.nearTalk = m_core->Get_AEC_DTD_Near_State() != 0 ? 1 : 0;
    r.echoScore = m_echoScore;
    r.speakerState = GetAecSpeakerStatus(false);
    r.speakerStateSimple = GetAecSpeakerStatus(true);
    // Read once before the clear call below, so the record reports the state that caused the
    // clearing.
    const bool status = GetEchoDelayStatus();
    r.delayAbnormal = status ? 0 : 1;
    if (!status) ClearEchoDelayStatus();
    return r;
}

int AAEC::GetAecMetrics(tagQixAlphaAecInfo* rec) {
    if (!rec) return 0;
    m_core->Get_AEC_Audio_Metric_Summary(rec);
    return 1;
}

int AAEC::GetAecMetricsOnline(tagQixAlphaAecOnlineInfo* rec) {
    if (!rec) return 0;
    float clip = 0, other = 0;
    m_core->Get_AEC_Audio_Metric_Online(&rec->power, &clip, &other);
    rec->echoState = m_core->Get_AEC_DTD_Echo_State() != 0 ? 1 : 0;
    rec->nearState = m_core->Get_AEC_DTD_Near_State() != 0 ? 1 : 0;
    rec->headsetOff = m_core->Get_AEC_headset_state() == 0 ? 1 : 0;
    rec->farVad = m_core->Get_AEC_Far_Vad() != 0 ? 1 : 0;
    // Near state 2 sets both this flag and nearState; other nonzero states set nearState alone.
    rec->voicedDoubleTalk = m_core->Get_AEC_DTD_Near_State() == 2 ? 1 : 0;
    return 0;
}

int AAEC::GetAecSpeakerStatus(bool simple) {
    return simple ? m_core->Get_AEC_active_speaker_state_simple() : m_core->Get_AEC_active_speaker_state();
}

void AAEC::SetFlags(AEC_FlAG flag, bool v) {
    AEC& c = *m_core;
    switch (flag) {
        case 0:
            c.Set_AEC_EC(v);
            c.Set_AEC_NR_Flag(v);
            c.Set_AEC_NLP_Flag(v);
            c.Set_AEC_NoiseGating_Flag(v);
            c.Set_AEC_CNG_Flag(v);
            break;
        case 1:
            c.Set_AEC_EC(v);
            c.Set_AEC_NLP_Flag(v);
            break;
        case 2: c.Set_AEC_NR_Flag(v); break;
        case 3: c.Set_AEC_NLP_Flag(v); break;
        case 4: c.Set_AEC_NoiseGating_Flag(v); break;
        case 5: c.Set_AEC_CNG_Flag(v); break;
        case 6: c.Set_AEC_Win7_SE_Mode(v); break;
        case 7: c.Set_AEC_LAECex_Flag(v); break;
        case 8: c.Set_AEC_EnhanceFarEndVAD_flag(v); break;
        case 9: c.Set_AEC_Headset_flag(v); break;
        case 11: c.Set_AEC_PELKNLP_Flag(v); break;
        case 12: c.Set_AEC_PitchDetection_Flag(v); break;
        case 13: c.Set_AEC_LessEcho_Flag(v); break;
        case 14: c.Set_AEC_JointNLP_Flag(v); break;
        case 15: c.Set_AEC_FullBand_Flag(v); break;
        case 16: c.Set_AEC_DelayEstEx_Flag(v); break;
        default: break;  // 10 and 17 onwards: nothing
    }
}

// Takes the layout in samples and does not check the rate. param must point to an AAEC_Param or be
// null, since the cast cannot verify it.
IAEC* CreateIAECInst_x(int fs, int fftlen, int framelen, void* param, float Valu0dB) {
    AAEC* a = new (std::nothrow) AAEC(Valu0dB, fs, fftlen, framelen, static_cast<AAEC_Param*>(param));
    if (a && !a->Valid()) {
        delete a;
        return nullptr;
    }
    return a;
}

IAEC* CreateIAECInst(int fs, float fftlen_ms, float framlen_ms, void* param, float Valu0dB) {
    QIXAE_TRACE(2, "AAEC, CreateIAECInst, Fs:" << fs << ", fftlen_ms:" << fftlen_ms << ", framlen_ms:" << framlen_ms
                                               << ", Valu0dB:" << Valu0dB);
    int fft, frame;
    if (fs == 16000) {
        fft = 384;
        frame = 160;
    } else if (fs == 48000) {
        const float v = static_cast<float>(fs) * fftlen_ms / 1000.0f;
        // The product is truncated: 8 ms gives 384 and picks the short layout, where a 480-sample
        // block is three frames; 16 ms gives 768 and falls to the 1024-point layout. At 16 kHz the
        // window length is ignored.
        if (static_cast<int>(v) == 384) {
            fft = 384;
            frame = 160;
        } else {
            fft = 1024;
            frame = 480;
        }
    } else {
        return nullptr;
    }
    return CreateIAECInst_x(fs, fft, frame, param, Valu0dB);
}

// Deletes through the virtual destructor, so the base pointer is enough; null is allowed.
int DeleteIAECInst(IAEC* aec) {
    delete aec;
    return 0;
}

}  // namespace AAEC
