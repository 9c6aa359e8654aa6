/*
 * Turns the sums and counts of one period into levels, percentages and a duration, then zeroes
 * them for the next. CalculateDbValues has to run first, as it reads what ClearPeriodSums wipes.
 */
#include "processing/AudioDAGCStatistics.h"

#include <cmath>

namespace ulmarin {

namespace {
// Single precision throughout, as the digital AGC's own figures.
float SpeechDb(float sum, float frames) {
    const float db = 10.0f * std::log10(sum / frames + 1e-20f);
    // The negated test also catches NaN, which fails >=. A zero sum gives about -200 dB and is
    // raised to the floor.
    if (!(db >= kStatisticsFloorDb)) return kStatisticsFloorDb;
    return db;
}
}  // namespace

void CalculateDbValues(AudioDAGCStatistics& s) {
    s.speech_input_db = kStatisticsNoFramesDb;
    s.speech_output_db = kStatisticsNoFramesDb;
    if (s.speech_frames != 0) {
        const float k = static_cast<float>(s.speech_frames);
        s.speech_input_db = SpeechDb(s.speech_input_power_sum, k);
        s.speech_output_db = SpeechDb(s.speech_output_power_sum, k);
    }
    // Percent of a 500-frame period.
    s.near_talk_percentage = static_cast<float>(s.speech_frames) * 0.2f;
    s.far_talk_percentage = static_cast<float>(s.far_talk_frames) * 0.2f;
    s.longest_speech_duration_s = static_cast<float>(s.longest_speech_run) * 0.01f;
}

// speech_run survives, so a run crossing the boundary counts in full where it ends.
void ClearPeriodSums(AudioDAGCStatistics& s) {
    s.speech_input_power_sum = 0.0f;
    s.speech_output_power_sum = 0.0f;
    s.instant_gain_db = 0.0f;
    s.speech_frames = 0;
    s.far_talk_frames = 0;
    s.longest_speech_run = 0;
}

}  // namespace ulmarin
