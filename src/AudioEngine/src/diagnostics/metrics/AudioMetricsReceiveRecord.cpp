/*
 * Converts the receive-side accumulators into the byte codes and ratios of one record.
 * FillReceiveRecord drains the samples, lets three helpers fill the per-minute fields, and only
 * then requests the restarts; channel figures and MOS follow. The helpers write empty codes when
 * too few frames were seen, so a reused record does not keep the last minute's values in those
 * fields.
 */
#include "diagnostics/metrics/AudioMetricsReceiveRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio_metrics {

namespace {
uint8_t LevelOf(double x) { return Rms2Byte(static_cast<float>(x)); }

// Whole-number division limited to 0..hi, with 0 for a zero or negative denominator: 7 / 2 gives
// 3, and 100000 / 1 with a limit of 32767 gives 32767.
int32_t Quotient(int64_t num, int64_t den, int64_t hi) {
    if (den <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(num / den, 0), hi));
}

void FillSpeech(const CAudioMetricsReceivePerMinute& pm, _tagQIXAEAudioRXMQEDataMetrics& rx) {
    uint32_t f = pm.Frames();
    // At one frame per 10 ms this asks for just over five seconds of playback before speech
    // figures are reported.
    if (f < 501) {
        rx.speech_level = 255;
        rx.speech_time = 0;
        rx.speech_probability = 0;
        rx.short_runs = 0;
        rx.speech_input_level = 255;
        return;
    }
    uint32_t t = pm.Runs75().TotalFrames();
    if (t >= 500) {
        // The cap keeps the value inside a byte: 500 / 25 = 20, while 7000 / 25 = 280 is stored as
        // 240.
        rx.speech_time = static_cast<uint8_t>(std::min<uint32_t>(t / 25, 240));
        rx.speech_level = LevelOf(pm.Runs75().TotalSum(0) / t);
        rx.speech_input_level = LevelOf(pm.Runs75().TotalSum(1) / t);
    } else {
        rx.speech_level = 255;
        rx.speech_time = 0;
        rx.speech_input_level = 255;
    }
    uint32_t t50 = pm.Runs50().TotalFrames();
    // The zero test avoids dividing by an empty run total. A sum of 450 over 500 frames gives 90.
    rx.speech_probability =
        t50 == 0 ? 0 : static_cast<uint8_t>(std::min(100.0, std::trunc(100.0 * pm.Runs50().TotalSum(0) / t50)));
    rx.short_runs = static_cast<uint16_t>(pm.ShortRunTotal());
}

void FillLevels(const CAudioMetricsPlaybackOnline& playback, const CAudioMetricsReceivePerMinute& pm,
                _tagQIXAEAudioRXMQEDataMetrics& rx) {
    uint32_t f = pm.Frames();
    // All five codes are set to empty first, so both early returns leave a complete group.
    rx.max_window_level = rx.mean_level = rx.max_input_power = rx.max_power_a = rx.max_power_b = 255;
    if (f == 0) return;
    rx.mean_level = LevelOf(pm.Word1Sum() / f);
    if (f < 21) return;
    double maxWindow = playback.MinuteMax();
    // MinuteMax gives -1 when no window has been seen since the restart, and that must become 255
    // instead of being coded as a level.
    rx.max_window_level = maxWindow >= 0 ? Rms2Byte(static_cast<float>(maxWindow), 1e-12) : 255;
    rx.max_input_power = RmsPower2Byte(pm.MaxWord2());
    rx.max_power_a = RmsPower2Byte(pm.MaxPowerA());
    rx.max_power_b = RmsPower2Byte(pm.MaxPowerB());
}

void FillStreamSums(const CAudioMetricsReceivePerMinute& pm, _tagQIXAEAudioRXMQEDataMetrics& rx) {
    rx.word4_ratio = static_cast<uint16_t>(Quotient(pm.WordSum(4), pm.WordSum(5), 32767));
    rx.max24 = static_cast<uint16_t>(pm.Max24());
    int64_t w8 = pm.WordSum(8);  // read once: the playback thread may restart it meanwhile
    rx.word8_sum = static_cast<int32_t>(w8);
    rx.word7_ratio = w8 > 0 ? static_cast<int32_t>(pm.WordSum(7) / w8) : 0;
    rx.word9_10_sums[0] = static_cast<uint32_t>(pm.WordSum(9));
    rx.word9_10_sums[1] = static_cast<uint32_t>(pm.WordSum(10));
    rx.max48 = static_cast<uint16_t>(pm.Max48());
    rx.word11_ratio = Quotient(pm.WordSum(11), pm.WordSum(13), 32767);
}
}  // namespace

void FillReceiveRecord(CAudioMetricsPlaybackOnline& playback, CAudioMetricsReceivePerMinute& perMinute,
                       CAudioMetricsChannelFigures& channel, _tagQIXAEAudioRXMQEDataMetrics& rx) {
    uint8_t arrays[2][32];
    uint32_t n = playback.Drain(arrays);
    rx.sample_count = n;
    if (n > 0) {
        // Copies n bytes only, so later entries keep what the caller's record held; n must stay
        // within the 32 bytes of each array.
        std::memcpy(rx.window_level, arrays[0], n);
        std::memcpy(rx.period_level, arrays[1], n);
    }
    // A restart taken by nobody yet reads as an empty minute.
    static const CAudioMetricsReceivePerMinute kEmpty;
    // The flag stays raised until the next playback frame. If playback stops, a second read
    // therefore reports an empty minute and does not repeat the first one's figures. Both choices
    // bind by reference, so nothing is copied.
    const CAudioMetricsReceivePerMinute& pm = perMinute.RestartPending() ? kEmpty : perMinute;
    FillSpeech(pm, rx);
    FillLevels(playback, pm, rx);
    FillStreamSums(pm, rx);
    // The restarts must come after the helpers: once RestartMinute is raised, MinuteMax returns -1
    // and max_window_level would be 255.
    perMinute.Restart();
    playback.RestartMinute();
    channel.FillReceive(rx);
    perMinute.TakeMos(&rx.mos_median, &rx.mos_dispersion);
}

}  // namespace audio_metrics
