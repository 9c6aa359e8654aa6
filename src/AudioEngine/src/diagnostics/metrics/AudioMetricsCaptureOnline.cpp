/*
 * Turns per-frame echo-canceller and capture-AGC records into one ten-byte sample per 200-frame
 * period. OnAec fills the current window slot and picks the frame where the near level's 20-slot
 * sum peaks; OnCaptureAgc completes that slot and then advances both slot and frame, so it must
 * follow OnAec. At the end of a period Publish hands the peak figures to the noise-removal thread,
 * where the next OnBnr encodes them for Drain.
 */
#include "diagnostics/metrics/AudioMetricsCaptureOnline.h"

namespace audio_metrics {

namespace {
constexpr double kScale = 1e8;
constexpr double kWindowScale = 2e9;  // 20 slots x 1e8
constexpr int kWindow = CAudioMetricsRing::kSlots;

// 0 below 0.25, 1 below 0.5, 2 below 0.75, 3 below 1.0, 0 at 1.0 and above.
uint8_t QuarterClass(double x) {
    if (x < 0.25) return 0;
    if (x < 0.5) return 1;
    if (x < 0.75) return 2;
    if (x < 1.0) return 3;
    return 0;
}
}  // namespace

bool CAudioMetricsCaptureOnline::OnAec(const UlmarinAEAECMetricsOnline& r) {
    // The capture thread clears these figures itself, so a reader's restart does not race with the
    // Max and Add calls made here.
    if (m_minuteRestart.Take()) {
        m_minuteMaxNear.Set(-1.0);
        m_count26.Set(0);
        m_count27.Set(0);
    }
    if (m_index < 0 || m_index >= kWindow) return false;
    const float levels[4] = {r.near_power, r.linear_out_power, r.out_power, r.delayed_far_power};
    const uint8_t flags[4] = {r.online_flag_a, r.online_flag_b, r.far_active, r.speech};
    for (int i = 0; i < 4; ++i) {
        m_aecLevel[i].PushAt(m_index, levels[i]);
        m_aecFlag[i].PushRawAt(m_index, flags[i]);
    }
    m_speechAtIndex = r.speech == 1;
    if (r.online_figure_a > 0.1f) m_latchA = true;
    if (r.online_figure_b > 0.1f) m_latchB = true;
    // Strictly greater keeps the earliest frame on a tie. The rings are not cleared at a
    // publication, so the first windows of a period still include frames of the one before.
    if (m_aecLevel[3].Sum() > m_farMax) {
        m_farMax = m_aecLevel[3].Sum();
        m_farMaxFrame = m_frame;
    }
    if (m_aecLevel[0].Sum() > m_nearMax && m_frame < kPeriodFrames) {
        m_nearMax = m_aecLevel[0].Sum();
        for (int i = 0; i < 4; ++i) {
            m_peakSums[i] = m_aecLevel[i].Sum();
            m_peakSums[4 + i] = m_aecFlag[i].Sum();
        }
        m_peakFrame = m_frame;
        m_peakLatch.store(true, std::memory_order_relaxed);
    }
    double mean = m_aecLevel[0].Mean();
    m_minuteMaxNear.Max(mean);
    m_callMaxNear.Max(mean);
    return true;
}

bool CAudioMetricsCaptureOnline::OnCaptureAgc(const UlmarinAECaptureAGCMetricsOnline& r) {
    if (m_index < 0 || m_index >= kWindow) return false;
    // The AEC speech ring (byte 45) at the current slot.
    if (m_speechAtIndex) {
        ++m_flaggedFrames;
        // Fixed point in units of 1e-8: a power of 0.5 adds 50000000.
        m_flaggedSum += static_cast<uint64_t>(static_cast<double>(r.dagc_output_power) * kScale);
    }
    if (r.volume_change_asked != 0) m_agcLatch = true;
    m_agcWord1 = r.mic_volume;
    m_agcWord2 = r.speaker_volume;
    m_agcLevel.PushAt(m_index, r.dagc_output_power);
    // Both calls of a frame see the same m_frame, so the AGC window is taken at the frame OnAec
    // has just chosen; this has to come before the advance below.
    if (m_frame == m_peakFrame) m_agcPeakSum = m_agcLevel.Sum();
    if (r.optimal_in_use != 0) m_count24.Add(1);
    if (r.optimal_saved != 0) m_count25.Add(1);
    if (r.step_enlarged != 0) m_count26.Add(1);
    if (r.volume_drop != 0) m_count27.Add(1);
    m_index = (m_index + 1) % kWindow;
    if (++m_frame >= kPeriodFrames) {
        m_frame = 0;
        Publish();
    }
    return true;
}

void CAudioMetricsCaptureOnline::Publish() {
    // Fewer than 5 flagged frames publish 0. Ten frames at 0.5 give 5e8 / 10 = 5e7, which the
    // division by kScale further down turns back into 0.5.
    double flagged = m_flaggedFrames >= 5 ? static_cast<double>(m_flaggedSum) / m_flaggedFrames : 0.0;
    for (int i = 0; i < 4; ++i) {
        m_pubMean[i].Set(static_cast<double>(m_peakSums[i]) / kWindowScale);
        m_pubFlagCount[i].Set(static_cast<uint32_t>(m_peakSums[4 + i]));
    }
    m_pubFarMaxFrame.Set(m_farMaxFrame);
    m_pubPeakFrame.Set(m_peakFrame);
    m_pubAgcPeak.Set(static_cast<double>(m_agcPeakSum) / kWindowScale);
    m_pubAgcFlagged.Set(flagged / kScale);
    m_pubAgcWord1.Set(m_agcWord1 / 65535.0);
    m_pubAgcWord2.Set(m_agcWord2 / 65535.0);
    m_pubLatchA.Set(m_latchA);
    m_pubLatchB.Set(m_latchB);
    m_pubAgcLatch.Set(m_agcLatch);
    for (uint64_t& s : m_peakSums) s = 0;
    m_farMax = m_nearMax = 0;
    m_farMaxFrame = m_peakFrame = 0;
    m_agcPeakSum = m_flaggedSum = 0;
    m_flaggedFrames = 0;
    m_agcLatch = m_latchA = m_latchB = false;
    m_publishedFlag.Raise();
    // Raised last and with release order, so that the acquiring exchange in OnBnr sees this
    // period's values. It is a single flag: two periods without a noise-removal record between
    // them yield one sample.
    m_sampleRequest.store(true, std::memory_order_release);
}

void CAudioMetricsCaptureOnline::OnBnr(const UlmarinAEBNRMetricsOnline& r) {
    m_bnrByte = r.flags;
    if (m_bnrIndex >= 0 && m_bnrIndex < kWindow) {
        // One record covers 20 ms and so fills two slots. The index starts at 0 and moves by 2, so
        // k = 1 reaches slot 19 at most.
        for (int k = 0; k < 2; ++k) {
            m_bnrLevel[0].PushAt(m_bnrIndex + k, r.frame_power);
            m_bnrLevel[1].PushAt(m_bnrIndex + k, r.figure);
        }
        m_bnrIndex = (m_bnrIndex + 2) % kWindow;
        if (m_peakLatch.exchange(false, std::memory_order_relaxed)) {
            m_bnrPeak0 = m_bnrLevel[0].Mean();
        }
    }
    if (m_sampleRequest.exchange(false, std::memory_order_acq_rel)) AppendSample();
}

// Words 40000 and 20000 (0.61 and 0.31) fall in classes 2 and 1, a low nibble of 2 | 1 << 2 = 6. A
// near peak at frame 50 and a far peak at 47 give a high nibble of 3 + 4 = 7, so the byte is 0x76.
uint8_t CAudioMetricsCaptureOnline::PackedByte() const {
    uint8_t b = static_cast<uint8_t>(QuarterClass(m_pubAgcWord1.Get()) | (QuarterClass(m_pubAgcWord2.Get()) << 2));
    int peak = m_pubPeakFrame.Get();
    int d = peak - m_pubFarMaxFrame.Get();
    int nibble;
    if (peak < 11 || peak > 196 || d >= 11) {
        nibble = 15;
    } else if (d < -3) {
        nibble = 0;
    } else {
        // Offsets -3..10 become 1..14, leaving 0 for a far peak more than 3 frames later and 15
        // for no usable offset.
        nibble = d + 4;
    }
    return static_cast<uint8_t>(b | (nibble << 4));
}

// The counts are out of the 20 slots of the peak window, whereas the latches cover the whole
// period.
uint8_t CAudioMetricsCaptureOnline::FlagByte() const {
    uint8_t b = 0;
    if (m_pubFlagCount[0].Get() >= 11) b |= 0x01;
    if (m_pubFlagCount[1].Get() >= 11) b |= 0x02;
    // bit 2: a spare published flag that nothing sets
    if (m_pubLatchB.Get()) b |= 0x08;
    if (m_pubLatchA.Get()) b |= 0x10;
    if (m_pubFlagCount[3].Get() >= 17) b |= 0x20;
    if (m_pubFlagCount[2].Get() >= 11) b |= 0x40;
    if (m_pubAgcLatch.Get()) b |= 0x80;
    return b;
}

void CAudioMetricsCaptureOnline::AppendSample() {
    // The request is already consumed here, so with full arrays this period's sample is dropped
    // and the held ones stay until Drain.
    if (m_samples.Held() >= CMetricsSampleArrays<kSendArrayCount>::kSlots) return;
    uint8_t s[kSendArrayCount];
    for (int i = 0; i < 4; ++i) s[kSendAecNear + i] = Rms2Byte(static_cast<float>(m_pubMean[i].Get()));
    s[kSendAgcPeak] = Rms2Byte(static_cast<float>(m_pubAgcPeak.Get()));
    s[kSendAgcFlagged] = Rms2Byte(static_cast<float>(m_pubAgcFlagged.Get()));
    s[kSendSpare] = 255;
    s[kSendBnrPeak] = Rms2Byte(static_cast<float>(m_bnrPeak0));
    // Cleared so that a period without a new peak does not repeat the old value.
    m_bnrPeak0 = 0;
    s[kSendPacked] = PackedByte();
    s[kSendFlags] = FlagByte();
    if (m_samples.Append(s)) {
        m_lastBnrByte.Set(m_bnrByte);
        m_bnrByte = 0;
    }
}

uint32_t CAudioMetricsCaptureOnline::Drain(uint8_t (*arrays)[32], uint8_t* bnrByte) {
    uint32_t n = m_samples.Drain(arrays);
    if (bnrByte != nullptr) *bnrByte = m_lastBnrByte.Get();
    return n;
}

}  // namespace audio_metrics
