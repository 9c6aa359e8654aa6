#include "jitterbuffer/timescale/TSMFloat.h"

int CTSMFloat::audio_link_with_loss(float* in, float* out, int length, int* inEnd, int* outEnd) {
    if (!BeginLink(in, out, length)) return 0;
    Get_km();
    Overlap();
    m_nInPos = length;
    const int oe = length + m_nSynHop;
    const int ie = m_nWindow + length + m_nBestLag;
    if (inEnd) *inEnd = ie;
    if (outEnd) *outEnd = oe;
    return ie - oe;
}
