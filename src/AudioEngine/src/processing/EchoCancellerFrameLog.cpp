/*
 * Turns one frame's near, far, linear and output samples into mean powers and adds them to the
 * running statistics. Update also keeps the near energy of three frames, split in two parts, to
 * rebuild the power of an earlier window that straddles two frames. That history and the previous
 * echo flag carry over between calls, so frames have to arrive in order, once each.
 */
#include "processing/EchoCancellerFrameLog.h"

#include <algorithm>

namespace ulmarin {

float EchoMeanSquare(const float* x, uint32_t k) {
    if (k == 0) return 0.0f;
    double s = 0.0;
    // Summing in double limits the rounding loss that a float total would gather over many small
    // squares.
    for (uint32_t i = 0; i < k; ++i) s += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(s / k);
}

float EchoSumSquares(const float* x, uint32_t from, uint32_t to) {
    double s = 0.0;
    for (uint32_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(s);
}

// After this the delayed near power needs three frames to be complete: the first gives 0 and the
// second lacks the part after the split.
void EchoCancellerFrameLog::ClearSplits() {
    std::fill(std::begin(m_splitA), std::end(m_splitA), 0.0f);
    std::fill(std::begin(m_splitB), std::end(m_splitB), 0.0f);
}

int32_t EchoCancellerFrameLog::Update(AudioAECProperty& aec, uint32_t n) {
    if (aec.near_data == nullptr || aec.far_data == nullptr || aec.linear_out_data == nullptr ||
        aec.out_data == nullptr)
        return -1;
    // The checks precede all writes, so a refused frame leaves history and statistics alone. The
    // two output buffers have no length here and must hold n floats.
    if (aec.near_samples < n || aec.far_samples < n) return -1;  // shorter than a frame
    // The frame powers and the near end's split sums in one pass: each sum
    // is its own serial chain in sample order (so the figures are those of
    // EchoMeanSquare and EchoSumSquares), and the chains overlap. The near
    // power's chain is the first split sum's until the split point.
    const uint32_t s = m_splitPoint < n ? m_splitPoint : n;
    const bool monoFar = aec.far_channels == 1;
    const float* nd = aec.near_data;
    const float* fd = aec.far_data;
    const float* ld = aec.linear_out_data;
    const float* od = aec.out_data;
    double sn = 0.0, sf = 0.0, sl = 0.0, so = 0.0, sb = 0.0;
    for (uint32_t i = 0; i < s; ++i) {
        sn += static_cast<double>(nd[i]) * nd[i];
        if (monoFar) sf += static_cast<double>(fd[i]) * fd[i];
        sl += static_cast<double>(ld[i]) * ld[i];
        so += static_cast<double>(od[i]) * od[i];
    }
    // Saved before the second loop, because sn runs on to the full-frame sum.
    const double splitA = sn;
    for (uint32_t i = s; i < n; ++i) {
        sn += static_cast<double>(nd[i]) * nd[i];
        sb += static_cast<double>(nd[i]) * nd[i];
        if (monoFar) sf += static_cast<double>(fd[i]) * fd[i];
        sl += static_cast<double>(ld[i]) * ld[i];
        so += static_cast<double>(od[i]) * od[i];
    }
    const double k = n;
    aec.near_power = n != 0 ? static_cast<float>(sn / k) : 0.0f;
    // With several channels the mean covers far_channels * n samples, 960 for stereo at n = 480.
    aec.far_power = monoFar ? (n != 0 ? static_cast<float>(sf / k) : 0.0f)
                            : EchoMeanSquare(aec.far_data, aec.far_channels * n);
    aec.linear_out_power = n != 0 ? static_cast<float>(sl / k) : 0.0f;
    aec.out_power = n != 0 ? static_cast<float>(so / k) : 0.0f;

    AudioAECStatistics& st = aec.statistics;
    st.far_power_sum += aec.far_power;
    st.linear_out_power_sum += aec.linear_out_power;
    st.out_power_sum += aec.out_power;

    // Runs from the oldest slot down, so that no value is overwritten before it has moved.
    for (int i = 2; i > 0; --i) {
        m_splitA[i] = m_splitA[i - 1];
        m_splitB[i] = m_splitB[i - 1];
    }
    m_splitA[0] = static_cast<float>(splitA);
    m_splitB[0] = static_cast<float>(sb);
    // With n = 480 and split 416, the last 64 samples of two frames ago and the first 416 of the
    // previous frame form a 480-sample window ending 544 samples before this frame's end.
    m_delayedNearPower = n > 0 ? (m_splitB[2] + m_splitA[1]) / static_cast<float>(n) : 0.0f;
    st.near_power_sum += m_delayedNearPower;

    // The echo flag is the previous frame's, while double_talk is the current one.
    if (m_previousEcho != 0) {
        if (aec.double_talk != 0) {
            st.near_sum_double_talk += m_delayedNearPower;
            st.linear_out_sum_double_talk += aec.linear_out_power;
            st.out_sum_double_talk += aec.out_power;
            ++st.double_talk_frames;
        } else {
            st.near_sum_far_only += m_delayedNearPower;
            st.linear_out_sum_far_only += aec.linear_out_power;
            st.out_sum_far_only += aec.out_power;
            ++st.far_only_frames;
        }
        ++st.echo_frames;
    }
    // The delay is the latest value, not a sum like the powers.
    st.delay = aec.echo_delay;
    m_previousEcho = aec.echo_present;
    return 0;
}

}  // namespace ulmarin
