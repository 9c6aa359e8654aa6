/*
 * Converts the base's smoothed, maximum and minimum output levels to dB once every 500 frames.
 */
#include "channel/AudioLevelUpdate.h"

#include <algorithm>
#include <cmath>

namespace ulmarin {

// A mean square of 0 gives 10 x log10(1e-20) = -200, which the floor lifts to -127.
float LevelToDb(float meanSquare) {
    return std::max(-127.0f, 10.0f * std::log10(meanSquare + 1e-20f));
}

bool AudioLevelUpdate::Run() {
    UpdateProcessedAudioLevel();
    if (m_frameCount == 0 || (m_frameCount - 1) % kReportPeriod != 0) return false;
    m_averageDb = LevelToDb(m_share.time_domain.out_level);
    m_maximumDb = LevelToDb(m_outputLevel.maximum);
    m_minimumDb = LevelToDb(m_outputLevel.minimum);
    return true;
}

}  // namespace ulmarin
