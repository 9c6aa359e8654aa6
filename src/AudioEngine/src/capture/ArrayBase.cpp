/*
 * Folds an interleaved capture block down to mono inside the caller's buffer. The sample type and
 * byte length together give the sample count, on which the averaging and channel-picking loops
 * rely. The picking path first runs a vote over the block's peaks and energies, and falls back to
 * averaging when there are more than two channels. Votes carry over from block to block, so the
 * choice depends on history until a reset or a change of sample type.
 */
#include "capture/ArrayBase.h"

#include <cmath>

#include "foundation/AeTrace.h"

namespace {
constexpr int32_t kVotesToDecide = 15;
// Both floors apply to samples scaled to 1.0: a peak of 0.03 is about 983 in 16-bit units, and a
// mean square of 0.0001 is an RMS of 0.01.
constexpr float kMinPeak = 0.03f;
constexpr double kMinEnergy = 0.0001;
}  // namespace

ArrayBase::ArrayBase() { ResetChannelSelect(); }

void ArrayBase::ResetChannelSelect() {
    QIXAE_TRACE(2, "ArrayBase::ResetChannelSelect");
    m_selected = 0;
    m_votes0 = 0;
    m_votes1 = 0;
}

// The count covers the samples of all channels, not frames: 3840 bytes are 960 floats or 1920
// shorts. The shift drops an incomplete last sample.
void ArrayBase::SetData(void* data, int length) {
    m_data = data;
    m_length = static_cast<uint32_t>(length);
    m_count = m_type == kTypeFloat ? m_length >> 2 : m_length >> 1;
}

// Recomputes the count from the stored length, so type and data may be set in either order.
// Setting the same type again keeps the votes.
void ArrayBase::SetType(eDataType type) {
    if (type == m_type) return;
    ResetChannelSelect();
    m_type = type;
    m_count = m_type == kTypeFloat ? m_length >> 2 : m_length >> 1;
    m_fullScale = m_type == kTypeFloat ? 1.0f : 32768.0f;
}

// Working in place is possible because frame f is summed before d[f] is written, and index f never
// passes the frame's first sample f * n. Samples after the last whole frame are ignored. The
// 16-bit average truncates toward zero: -3 and 0 give -1.
template <class T>
void ArrayBase::Reduce(T* d, int n) {
    const uint32_t frames = m_count / static_cast<uint32_t>(n);
    for (uint32_t f = 0; f < frames; ++f) {
        const T* s = d + static_cast<size_t>(f) * n;
        if constexpr (sizeof(T) == 4) {
            float sum = 0.0f;
            for (int c = 0; c < n; ++c) sum += s[c];
            d[f] = sum / static_cast<float>(n);
        } else {
            int32_t sum = 0;
            for (int c = 0; c < n; ++c) sum += s[c];
            d[f] = static_cast<T>(sum / n);
        }
    }
}

void ArrayBase::ReduceChannelPlus(int channels) {
    if (channels < 1) {
        QIXAE_TRACE(0, "ArrayBase::ReduceChannelPlus(), channel number is invalid");
        return;
    }
    if (m_data == nullptr || m_count == 0) {
        QIXAE_TRACE(0, "ArrayBase::ReduceChannelPlus(), no data!");
        return;
    }
    if (m_count < static_cast<uint32_t>(channels)) return;
    if (m_type == kTypeFloat) {
        Reduce(static_cast<float*>(m_data), channels);
    } else {
        Reduce(static_cast<int16_t*>(m_data), channels);
    }
}

template <class T>
void ArrayBase::Force(T* d, int n) {
    const uint32_t c = m_selected;
    // The bound admits whole frames only: with 5 samples and n = 2, frames 0 and 1 pass and frame
    // 2 would need 6. The 64-bit product keeps the test from wrapping.
    for (uint32_t f = 0; static_cast<uint64_t>(f) * n + n <= m_count; ++f) d[f] = d[static_cast<size_t>(f) * n + c];
}

void ArrayBase::StereoToMonoByForce(int channels) {
    if (channels < 1) {
        QIXAE_TRACE(0, "ArrayBase::StereoToMonoByForce(), channel number is invalid");
        return;
    }
    if (m_data == nullptr || m_count == 0) {
        QIXAE_TRACE(0, "ArrayBase::StereoToMonoByForce(), no data!");
        return;
    }
    // Must run before Force, since it sets the channel index that Force reads. For mono input it
    // selects 0, so every sample is copied onto itself.
    if (!FindCorrectChannel(channels)) {
        ReduceChannelPlus(channels);
        return;
    }
    if (m_type == kTypeFloat) {
        Force(static_cast<float*>(m_data), channels);
    } else {
        Force(static_cast<int16_t*>(m_data), channels);
    }
}

// Assumes exactly two channels. Dividing by full scale lets one set of thresholds serve both
// sample types; the energies are mean squares, so they don't grow with block length.
template <class T>
void ArrayBase::Measure(const T* d, float& peak0, float& peak1, double& energy0, double& energy1) const {
    const uint32_t frames = m_count / 2;
    peak0 = peak1 = 0.0f;
    energy0 = energy1 = 0.0;
    for (uint32_t k = 0; k < frames; ++k) {
        const float x0 = static_cast<float>(d[2 * k]) / m_fullScale;
        const float x1 = static_cast<float>(d[2 * k + 1]) / m_fullScale;
        peak0 = std::fmax(peak0, std::fabs(x0));
        peak1 = std::fmax(peak1, std::fabs(x1));
        energy0 += static_cast<double>(x0 * x0);
        energy1 += static_cast<double>(x1 * x1);
    }
    if (frames > 0) {
        energy0 /= frames;
        energy1 /= frames;
    }
}

bool ArrayBase::FindCorrectChannel(int channels) {
    if (channels > 2) return false;
    if (channels < 2 || m_count < 2) {
        m_selected = 0;
        return true;
    }
    // A count that has reached the limit stays there, so later blocks skip the measuring. The
    // index is set here, one call after the deciding vote: the fifteenth vote for channel 1 still
    // outputs the earlier selection, and the next block switches.
    if (m_votes0 >= kVotesToDecide) {
        m_selected = 0;
        return true;
    }
    if (m_votes1 >= kVotesToDecide) {
        m_selected = 1;
        return true;
    }
    float p0, p1;
    double e0, e1;
    if (m_type == kTypeFloat) {
        Measure(static_cast<const float*>(m_data), p0, p1, e0, e1);
    } else {
        Measure(static_cast<const int16_t*>(m_data), p0, p1, e0, e1);
    }
    // The louder peak gets the vote if it also clears both floors, and a tie goes to channel 0
    // first. A vote for one channel leaves the other's count standing.
    if (p0 >= p1 && p0 >= kMinPeak && e0 >= kMinEnergy) {
        if (++m_votes0 == kVotesToDecide) {
            QIXAE_TRACE_THIS(2, "ArrayBase::FindCorrectChannel(), use  channel 0" << ", peak0:" << p0 << ", peak1:" << p1
                                                                               << ", energy0:" << e0 << ", energy1:" << e1);
        }
    } else if (p1 >= p0 && p1 >= kMinPeak && e1 >= kMinEnergy) {
        if (++m_votes1 == kVotesToDecide) {
            QIXAE_TRACE_THIS(2, "ArrayBase::FindCorrectChannel(), use  channel 1" << ", peak0:" << p0 << ", peak1:" << p1
                                                                               << ", energy0:" << e0 << ", energy1:" << e1);
        }
    } else {
        // A block in which neither channel qualifies, such as silence, discards the progress of
        // both counts; the current selection stays.
        m_votes0 = 0;
        m_votes1 = 0;
    }
    return true;
}
