#pragma once
// Binaural renderer of one remote stream (the playback channel keeps one per
// stream slot): the mono frame convolved with the head-related impulse-response
// pair of its azimuth (-40..40 degrees, 10-degree pairs), with a sin^2/cos^2
// crossfade over the frame after an angle change. Rates 16000 and 48000 Hz.
//
// Threads:
//   1. init and uninit allocate and free: call them where the channel is set
//      up and torn down, never while another thread renders with the instance.
//   2. Every other call (set_angle, set_enabled, reset, frame_process and the
//      getters) comes from the one thread that renders the stream; there is no
//      lock, so they must not run concurrently with each other.
//   3. Real-time: frame_process, set_angle (reloads and transforms a filter
//      pair, so a frame with a change costs three to four plain frames),
//      set_enabled and reset allocate nothing, take no lock and write no
//      trace line.
//
// Ownership: the instance owns its state (s_Hrtf and both convolvers); the
// caller owns every frame buffer.
//
//   ulmarin::QixHrtf h;
//   h.init(48000); h.set_angle(0); h.set_enabled(true);
//   h.frame_process(mono, mono, right, 480);   // left written over the input
//   if (azimuth != h.get_angle()) h.set_angle(azimuth);
#include "dsp/hrtf/hrtf.h"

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
    // angle in degrees, -40..40 (TAV_E_INVALIDARG otherwise, nothing changes);
    // the next frame crossfades from the previous pair.
    int set_angle(int angle);
    int get_angle() const;
    // n samples, 1..N (N = 1024 at 48 kHz, 512 at 16 kHz); outLeft may be in.
    // n < 0 or above N: TAV_E_INVALIDARG; n = 0: 0.
    int frame_process(float* in, float* outLeft, float* outRight, int n);
    int reset();
    // Off passes the input through to both outputs and resets the filters.
    void set_enabled(bool on);
    bool get_enabled() const;

private:
    s_Hrtf* m_pHrtf = nullptr;
};

}  // namespace ulmarin
