/*
 * Turns the power sums of one statistics period into decibel figures and the gaps between them.
 * The functions share no state beyond the record they are given. CalculateDbValues reads sums and
 * counts and writes only figures, so it has to run before ClearPeriodSums wipes its input.
 */
#include "processing/AudioAECStatistics.h"

#include <cmath>

namespace ulmarin {

float StatisticsDb(double x) {
    // The tiny addend keeps log10 away from zero: x = 0 gives -200 dB, which the floor lifts to
    // -127, and x = 0.01 gives -20.
    const double db = 10.0 * std::log10(x + 1e-20);
    // The negated compare also sends NaN to the floor.
    if (!(db >= static_cast<double>(kStatisticsFloorDb))) return kStatisticsFloorDb;
    return static_cast<float>(db);
}

void CalculateDbValues(AudioAECStatistics& s) {
    const double period = static_cast<double>(kStatisticsPeriodFrames);
    s.near_db = StatisticsDb(s.near_power_sum / period);
    s.linear_out_db = StatisticsDb(s.linear_out_power_sum / period);
    s.out_db = StatisticsDb(s.out_power_sum / period);
    s.far_db = StatisticsDb(s.far_power_sum / period);

    // Set first, so a group without frames skips the division by zero and stays one below the
    // floor, distinct from a silent group.
    s.near_db_far_only = s.linear_out_db_far_only = s.out_db_far_only = kStatisticsNoFramesDb;
    s.near_db_double_talk = s.linear_out_db_double_talk = s.out_db_double_talk = kStatisticsNoFramesDb;
    if (s.far_only_frames != 0) {
        const double n = s.far_only_frames;
        s.near_db_far_only = StatisticsDb(s.near_sum_far_only / n);
        s.linear_out_db_far_only = StatisticsDb(s.linear_out_sum_far_only / n);
        s.out_db_far_only = StatisticsDb(s.out_sum_far_only / n);
    }
    if (s.double_talk_frames != 0) {
        const double m = s.double_talk_frames;
        s.near_db_double_talk = StatisticsDb(s.near_sum_double_talk / m);
        s.linear_out_db_double_talk = StatisticsDb(s.linear_out_sum_double_talk / m);
        s.out_db_double_talk = StatisticsDb(s.out_sum_double_talk / m);
    }
    // With near at -30 dB and output at -50 dB the figure is 20; an empty group subtracts equal
    // markers.
    s.erle_linear_far_only = s.near_db_far_only - s.linear_out_db_far_only;
    s.erle_out_far_only = s.near_db_far_only - s.out_db_far_only;
    s.erle_linear_double_talk = s.near_db_double_talk - s.linear_out_db_double_talk;
    s.erle_out_double_talk = s.near_db_double_talk - s.out_db_double_talk;
}

void ClearPeriodSums(AudioAECStatistics& s) {
    s.far_power_sum = s.near_power_sum = s.linear_out_power_sum = s.out_power_sum = 0.0f;
    s.near_sum_far_only = s.linear_out_sum_far_only = s.out_sum_far_only = 0.0f;
    s.near_sum_double_talk = s.linear_out_sum_double_talk = s.out_sum_double_talk = 0.0f;
    s.echo_frames = s.double_talk_frames = s.far_only_frames = 0;
}

}  // namespace ulmarin
