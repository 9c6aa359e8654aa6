/*
 * Wraps the C-style hrtf functions in an object that owns one heap-allocated s_Hrtf. init creates
 * the record, the other calls work on it, and uninit, also run by the destructor, releases it.
 */
#include "dsp/hrtf/QixHrtf.h"

#include "foundation/TavErrorCodes.h"

#include <new>

namespace ulmarin {

int QixHrtf::init(int rate) {
    // Releasing any earlier record first lets init be called again, for example with another rate,
    // without a leak.
    uninit();
    m_pHrtf = new (std::nothrow) s_Hrtf();
    if (!m_pHrtf) return static_cast<int>(TAV_E_OUTOFMEMORY);
    const int r = hrtf_init(m_pHrtf, rate);
    if (r != 0) hrtf_finalize(m_pHrtf);  // the record stays until uninit
    return r;
}

void QixHrtf::uninit() {
    if (!m_pHrtf) return;
    hrtf_finalize(m_pHrtf);
    delete m_pHrtf;
    m_pHrtf = nullptr;
}

int QixHrtf::set_angle(int angle) { return hrtf_set_coeff(m_pHrtf, angle); }

int QixHrtf::get_angle() const { return m_pHrtf ? m_pHrtf->angle : 0; }

int QixHrtf::frame_process(float* in, float* outLeft, float* outRight, int n) {
    if (n < 0) return static_cast<int>(TAV_E_INVALIDARG);
    // Returns before the renderer is touched, so an empty frame leaves its state unchanged.
    if (n == 0) return 0;
    return hrtf_process(m_pHrtf, in, outLeft, outRight, n);
}

int QixHrtf::reset() { return hrtf_reset(m_pHrtf); }

void QixHrtf::set_enabled(bool on) {
    if (!m_pHrtf) return;
    m_pHrtf->enabled = on ? 1 : 0;
    if (!on) hrtf_reset(m_pHrtf);
}

bool QixHrtf::get_enabled() const { return m_pHrtf && m_pHrtf->enabled; }

}  // namespace ulmarin
