/*
 * Turns the send-side accumulators of one minute into fields of the quality record.
 * FillSendPerMinute reads the two talk-state frame counts, gives up if there is nothing new to
 * report, runs the five fill helpers and only then asks the six sources to restart. The feeding
 * threads may go on writing meanwhile, so counts used as divisors are read once into locals and
 * many results are clamped before they are narrowed. Figures without enough frames get a marker
 * such as 255, -127 or 0xFFFF. FillSendSamples is independent of this and empties the sample
 * arrays.
 */
#include "diagnostics/metrics/AudioMetricsSendRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio_metrics {

namespace {
using Level = CAudioMetricsAecPerMinute::Level;

// Zero, negative and NaN sums all fail the comparison and become 1e-15, so the ratios built from
// them neither divide by zero nor take the logarithm of zero.
float Positive(double v) { return static_cast<float>(v > 0.0 ? v : 1e-15); }
uint8_t LevelOf(double x) { return Rms2Byte(static_cast<float>(x)); }
// A restart taken by nobody yet reads as an empty minute.
const CAudioMetricsEncodePerMinute& View(const CAudioMetricsEncodePerMinute& e) {
    // Static because a reference to it is returned and must outlive the call.
    static const CAudioMetricsEncodePerMinute kEmpty;
    return e.RestartPending() ? kEmpty : e;
}
const CAudioMetricsNoiseRemovalPerMinute& View(const CAudioMetricsNoiseRemovalPerMinute& n) {
    static const CAudioMetricsNoiseRemovalPerMinute kEmpty;
    return n.RestartPending() ? kEmpty : n;
}

// Negative values become 0 and values above hi become hi; hi itself must not exceed 65535, or the
// cast would cut it.
uint16_t Clamp16(int64_t v, int64_t hi) { return static_cast<uint16_t>(std::min<int64_t>(std::max<int64_t>(v, 0), hi)); }

// s, d: the single- and double-talk frame counts, read once (n >= 1): the
// capture thread may restart the sums while this runs.
void FillEcho(CAudioMetricsAecPerMinute& aec, uint32_t s, uint32_t d, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    // The more frequent talk state supplies the sums and the divisor. A tie goes to double talk:
    // with 300 frames each, dbl is true and n is 300.
    uint32_t n = std::max(s, d);
    bool dbl = !(s > d);
    tx.near_level = LevelOf(aec.LevelSum(dbl, Level::kNear) / n);
    tx.out_level = LevelOf(aec.LevelSum(dbl, Level::kOut) / n);
    tx.far_level = LevelOf(aec.LevelSum(dbl, Level::kFar) / n);
    tx.echo_count = static_cast<uint16_t>(std::min<uint64_t>(aec.CountSum(dbl) / n, 10000));
    // 1 requires that the state-one count equals the single-talk count passed in; one frame of
    // difference gives 0.
    tx.talk_state = dbl ? 2 : (aec.StateOneFrames() == s ? 1 : 0);
    tx.bandwidth_hz = aec.Bandwidth();
    // The three ratios need at least 500 echo events. Summed energies of 100 near and 1 out give
    // 10 * log10(100) = 20 dB before the conversion to a byte.
    if (aec.EchoEvents() >= 500) {
        float e0 = Positive(aec.EventSum(dbl, Level::kNear));
        float e6 = Positive(aec.EventSum(dbl, Level::kOut));
        float e7 = Positive(aec.EventSum(dbl, Level::kFar));
        float e1 = Positive(aec.EventSum(dbl, Level::kLinear));
        tx.erle_out = ERLEfloat2int8t(static_cast<float>(10.0 * std::log10(e0 / e6)));
        tx.erl_far = ERLfloat2int8t(static_cast<float>(10.0 * std::log10(e0 / e7)));
        tx.erle_linear = ERLEfloat2int8t(static_cast<float>(10.0 * std::log10(e0 / e1)));
    } else {
        tx.erle_out = tx.erl_far = tx.erle_linear = -127;
    }
    uint8_t stable = aec.StableValue();
    tx.stable_delay = stable;
    // Keeps the low byte only, so a delay of 300 is stored as 44.
    tx.causal_delay = static_cast<uint8_t>(aec.LargestCausalDelay() & 0xFF);
    tx.canceller_type = aec.CancellerType();
    if (stable == CAudioMetricsAecPerMinute::kNoStableValue) {
        tx.stable_figure = 0;
    } else {
        // Tenths of the mean reference fill, by integer division, plus ten times the stable value
        // read as signed. A fill sum of 1234 over 100 frames gives 123; a stable byte of 5 makes
        // it 173, and 0xFE, read as -2, makes it 103.
        uint32_t q = (10u * aec.ReferenceFillSum()) / n;
        int64_t v = static_cast<int64_t>(q) + 10 * static_cast<int8_t>(stable);
        // A negative result is reported as 10000 too, not as 0.
        tx.stable_figure = static_cast<uint16_t>(v >= 0 && v <= 10000 ? v : 10000);
    }
    tx.aec_mode = static_cast<uint8_t>(aec.Mode());
    tx.stable_confidence = static_cast<uint16_t>(aec.StableMean() & 0xFFFF);
}

void FillModes(SendRecordSources& src, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    for (int i = 0; i < 2; ++i) {
        tx.capture_node_mask[i] = src.timing.CaptureNodeMask(i);
        tx.send_mask[i] = src.timing.SendMask(i);
        // Resulting order: median and 95th percentile of histogram 0, then the same pair for
        // histogram 1.
        tx.send_percentiles[2 * i] = src.timing.SendMedian(i);
        tx.send_percentiles[2 * i + 1] = src.timing.SendP95(i);
    }
    CAudioMetricsSendModesPerMinute& m = src.modes;
    uint32_t mc = m.MultiChannelCount();
    if (mc == 0) {
        tx.multi_channel_erl = -127;
    } else {
        double ma = Positive(m.MultiChannelSumA());
        double mb = Positive(m.MultiChannelSumB());
        // Ratio of two root-mean-square values. With means of 1 for A and 4 for B it is 2, and the
        // next line passes about 63.7 to the converter.
        double ratio = std::sqrt(mb / mc) / (std::sqrt(ma / mc) + 1e-15);
        tx.multi_channel_erl = ERLfloat2int8t(static_cast<float>(20.0 * 10.5833 * std::log10(ratio)));
    }
    tx.multi_channel_mode = m.MultiChannelMode();
    tx.bypass_allow_list = src.switches.bypass_allow_list;
    tx.bypass_status = src.switches.bypass_status;
    uint8_t mode = src.switches.bypass_mode;
    uint8_t* last = src.switches.last_reported_mode;
    // 255 means no change since the last report. A mode is sent once, when it differs from the
    // reader's memory, which is then updated; without that memory the field stays 255.
    tx.bypass_mode = 255;
    if (last != nullptr && *last != mode) {
        tx.bypass_mode = mode;
        *last = mode;
    }
    uint8_t micMode = m.MultiMicMode();
    uint32_t micFrames = m.MultiMicFrames();
    tx.multi_mic_mode = micMode;
    // The mean is an integer division capped at 255, the same value that marks a missing level.
    tx.multi_mic_level = (micMode < 128 && micFrames > 0)
                             ? static_cast<uint8_t>(std::min<uint32_t>(m.MultiMicLevelSum() / micFrames, 255))
                             : 255;
    // With no calls, or with a restart pending, system_capture_share is not written and keeps what
    // the caller had in tx.
    uint32_t calls = m.RestartPending() ? 0 : m.SystemCalls();
    if (calls > 0) {
        // The two counts are read apart: a restart between the reads can pair
        // the last minute's zero calls with this minute's calls.
        uint32_t zero = std::min(m.SystemZeroCalls(), calls);
        // Zero calls are at most equal to calls here, so the share stays within 0..100: 30 of 40
        // gives 75.
        tx.system_capture_share = static_cast<uint8_t>(std::round(100.0 * zero / calls));
    }
}

void FillEncode(SendRecordSources& src, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    // While a restart is pending this is the empty view, so f is 0 and the figures that depend on
    // it take their no-value branches.
    const CAudioMetricsEncodePerMinute& e = View(src.encode);
    uint32_t f = e.Frames();
    double maxNear = src.capture.MinuteMaxNear();
    tx.max_near_level = (f >= 21 && maxNear >= 0) ? Rms2Byte(static_cast<float>(maxNear), 1e-12) : 255;
    uint32_t all = src.aec.AllFrames();
    // The divisor is the canceller's own frame count, not the encoder's; both must be nonzero for
    // a level to be reported.
    tx.mean_near_level = (f == 0 || all == 0) ? 255 : LevelOf(src.aec.NearSumAll() / all);
    tx.max_encode_power = f >= 21 ? RmsPower2Byte(e.MaxLevel()) : 255;
    tx.agc_count26 = std::min<uint32_t>(src.capture.MinuteCount26(), 255);
    tx.agc_count27 = src.capture.MinuteCount27();
    uint32_t t = e.ProbabilityRuns75().TotalFrames();
    if (f >= 501) {
        bool speech = t >= 500;
        // One unit per 25 speech frames: 1500 frames give 60, and the cap of 240 is reached at
        // 6000.
        tx.speech_time = speech ? static_cast<uint8_t>(std::min<uint32_t>(t / 25, 240)) : 0;
        tx.encode_speech_level = speech ? LevelOf(e.ProbabilityRuns75().TotalSum(0) / t) : 255;
        // Mean of one run sum over its frames. The 500-frame minimum also keeps the division away
        // from zero.
        auto power = [](const CMetricsSpeechRun& run, int which) -> uint8_t {
            uint32_t total = run.TotalFrames();
            return total >= 500 ? RmsPower2Byte(static_cast<float>(run.TotalSum(which) / total)) : 255;
        };
        tx.dagc_speech_power = power(e.DagcSpeechRuns(), 0);
        tx.encode_word1_power = power(e.SpeechFlagRuns(), 0);
        tx.encode_flag_power = power(e.SpeechFlagRuns(), 1);
        uint32_t t50 = e.ProbabilityRuns50().TotalFrames();
        // Percentage cut down to a whole number: a sum of 171.9 over 200 frames is 85.95 and
        // reports 85. The cap of 100 covers a sum read slightly later than its frame count.
        tx.speech_probability =
            t50 == 0 ? 0
                     : static_cast<uint8_t>(std::min(100.0, std::trunc(100.0 * e.ProbabilityRuns50().TotalSum(0) / t50)));
    } else {
        tx.encode_speech_level = tx.dagc_speech_power = tx.encode_word1_power = tx.encode_flag_power = 255;
        tx.speech_time = 0;
        tx.speech_probability = 0;
    }
    tx.level_time = src.encode.TakeLevelTime();
    tx.analog_agc = src.switches.analog_agc;
}

void FillNoiseRemoval(SendRecordSources& src, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    const CAudioMetricsNoiseRemovalPerMinute& nr = View(src.noiseRemoval);
    const CAudioMetricsEncodePerMinute& e = View(src.encode);
    uint32_t f = e.Frames();
    // The encoder's frame count gates these figures, so a pending encoder restart also puts them
    // at their no-value marks.
    if (f < 501) {
        tx.bnr_erl = -127;
        tx.bnr_short_runs = 0;
        tx.bnr_count17 = tx.bnr_count18 = tx.bnr_count16 = 0xFFFF;
    } else {
        tx.bnr_count17 = static_cast<uint16_t>(std::min<uint32_t>(nr.FlagCount(17), 6000));
        tx.bnr_count18 = static_cast<uint16_t>(std::min<uint32_t>(nr.FlagCount(18), 6000));
        tx.bnr_count16 = static_cast<uint16_t>(std::min<uint32_t>(nr.FlagCount(16), 6000));
        double b0 = nr.DelayedInSum();
        double b1 = nr.OutSum();
        // Requires the output sum to be below the input sum, so that the removed part b0 - b1 is
        // positive.
        bool ok = e.ProbabilityRuns75().TotalFrames() >= 500 && b1 >= 0 && b0 > b1;
        // Compares what remains with what was removed: b0 = 10 and b1 = 1 give 1/9, about -9.5 dB.
        // The outer 1e-15 keeps b1 = 0 finite, at about -150 dB.
        tx.bnr_erl = ok ? ERLfloat2int8t(static_cast<float>(10.0 * std::log10(b1 / (b0 - b1 + 1e-15) + 1e-15))) : -127;
        tx.bnr_short_runs = static_cast<uint16_t>(nr.ShortRunTotal());
    }
    uint32_t c = nr.NarrowBandFrames();
    // c is captured by value, so both bands divide by the same count. Too few frames or an empty
    // sum gives -150, the level that the 1e-15 term alone would produce.
    auto band = [c](double sum) -> float {
        return (c >= 500 && sum > 0) ? static_cast<float>(10.0 * std::log10(sum / c + 1e-15)) : -150.0f;
    };
    tx.narrow_band[0] = band(nr.NarrowBandLowSum());
    tx.narrow_band[1] = band(nr.NarrowBandHighSum());
    tx.bwe_sum = static_cast<float>(nr.BweSum() * 0.01);
}

void FillAfterEncode(SendRecordSources& src, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    // Held as a local copy, so each count tested below is the one divided by.
    CAudioMetricsEncodePerMinute::AfterEncode a = View(src.encode).AfterEncodeFigures();
    tx.after_encode[0] = a.count0 > 0 ? Clamp16(a.sum0 / a.count0, 32767) : 0;
    tx.after_encode[1] = static_cast<uint16_t>(a.count0);
    tx.after_encode[2] = static_cast<uint16_t>(a.count4);
    tx.after_encode[3] = static_cast<uint16_t>(a.max4);
    tx.after_encode[4] = a.count4 > 0 ? Clamp16(a.sum4 / a.count4, 32767) : 0;
    tx.after_encode[5] = static_cast<uint16_t>(a.max8);
    tx.after_encode[6] = a.count8 > 0 ? Clamp16(a.sum8 / a.count8, 32767) : 0;
    tx.agc_count24 = static_cast<uint8_t>(std::min<uint32_t>(src.capture.CallCount24(), 255));
    // The count is capped at 255 but stored as two bytes; memcpy makes no demand on the alignment
    // of the destination.
    uint16_t c25 = std::min<uint16_t>(src.capture.CallCount25(), 255);
    std::memcpy(tx.agc_count25, &c25, sizeof c25);
    tx.dagc_target = src.encode.DagcTargetLevel();
}
}  // namespace

uint32_t FillSendSamples(CAudioMetricsCaptureOnline& capture, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    uint8_t arrays[kSendArrayCount][32];
    uint8_t bnr = 0;
    uint32_t n = capture.Drain(arrays, &bnr);
    tx.sample_count = n;
    // With no samples, only sample_count is written; the arrays and bnr_byte in tx keep their
    // contents.
    if (n == 0) return 0;
    // Position i receives drained array i, so this order must match the order in which the capture
    // side fills its arrays.
    uint8_t* const dest[kSendArrayCount] = {tx.aec_near,     tx.aec_linear,    tx.aec_out,  tx.aec_far,
                                            tx.sample_flags, tx.sample_packed, tx.agc_peak, tx.agc_flagged,
                                            tx.spare_level,  tx.bnr_peak};
    for (int i = 0; i < kSendArrayCount; ++i) std::memcpy(dest[i], arrays[i], n);
    tx.bnr_byte = bnr;
    return n;
}

bool FillSendPerMinute(SendRecordSources& src, _tagQIXAEAudioTXMQEDataMetrics& tx) {
    uint32_t single = src.aec.Frames(false);
    uint32_t dbl = src.aec.Frames(true);
    // A pending restart means the sums still belong to a minute already reported. The check on the
    // counts also guarantees the nonzero divisor that FillEcho relies on.
    if (src.aec.RestartPending() || std::max(single, dbl) < 1) return false;
    FillEcho(src.aec, single, dbl, tx);
    FillModes(src, tx);
    FillEncode(src, tx);
    FillNoiseRemoval(src, tx);
    FillAfterEncode(src, tx);
    // Restarts come after all the fills: the views read as empty once a restart is pending, and
    // the encoder's view is used by three of the helpers.
    src.aec.Restart();
    src.capture.RestartMinute();
    src.encode.Restart();
    src.noiseRemoval.Restart();
    src.timing.Restart();
    src.modes.Restart();
    return true;
}

}  // namespace audio_metrics
