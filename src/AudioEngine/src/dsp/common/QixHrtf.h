#pragma once
// Binaural renderer of one remote stream (the playback channel keeps one per
// stream slot).
#include "dsp/common/hrtf.h"

namespace ulmarin {

class QixHrtf {
public:
    QixHrtf() = default;
    ~QixHrtf() { uninit(); }
    QixHrtf(const QixHrtf&) = delete;
    QixHrtf& operator=(const QixHrtf&) = delete;

    // 0, TAV_E_INVALIDARG for a rate other than 16000 or 48000,
    // TAV_E_OUTOFMEMORY; a failed init leaves the renderer unusable until
    // uninit.
    int init(int rate);
    void uninit();
    int set_angle(int angle);
    int get_angle() const;
    // outLeft may be in. n < 0: TAV_E_INVALIDARG; n = 0: 0.
    int frame_process(float* in, float* outLeft, float* outRight, int n);
    int reset();
    void set_enabled(bool on);
    bool get_enabled() const;

private:
    s_Hrtf* m_pHrtf = nullptr;
};

}  // namespace ulmarin
