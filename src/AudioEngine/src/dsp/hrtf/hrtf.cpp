/*
 * Renders a mono stream to two ears by running it through a pair of impulse responses picked by
 * angle. Two convolvers share the work: firNew carries the current pair, and firOld matters only
 * in the frame after a change, when both run on the same input and their outputs are blended.
 * hrtf_set_coeff prepares that hand-over and raises crossfade; hrtf_process consumes the flag.
 * Filtering starts only once enabled is nonzero, which no function here sets.
 */
#include "dsp/hrtf/hrtf.h"

#include "foundation/TavErrorCodes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ulmarin {

namespace {
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kInvalid = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kNoMem = static_cast<int>(TAV_E_OUTOFMEMORY);

// Leaves out the two convolvers, because hrtf_init asks before they exist; other callers test
// those separately.
bool arrays_present(const s_Hrtf* s) {
    return s->coefLeft && s->coefRight && s->outLeft && s->outLeftOld && s->outRight &&
           s->outRightOld;
}
}  // namespace

int hrtf_init(s_Hrtf* s, int rate) {
    if (!s) return kPointer;
    // Clearing first lets hrtf_finalize run after any later failure, since whatever was not made
    // is null. A record that still owns arrays would lose them here.
    std::memset(s, 0, sizeof *s);
    if (rate != 16000 && rate != 48000) return kInvalid;
    const int L = rate == 48000 ? kHrirTaps48k : kHrirTaps16k;
    // 512 taps at 48000 give N = 1024, and 256 taps at 16000 give N = 512.
    const int N = 2 * static_cast<int>(roundup_power_of_2(static_cast<unsigned>(L)));
    s->rate = rate;
    s->firLen = L;
    s->fftLen = N;
    s->coefLeft = fir_alloc_floats(N);
    s->coefRight = fir_alloc_floats(N);
    s->outLeft = fir_alloc_floats(N);
    s->outLeftOld = fir_alloc_floats(N);
    s->outRight = fir_alloc_floats(N);
    s->outRightOld = fir_alloc_floats(N);
    if (!arrays_present(s)) return kNoMem;
    s->firNew = new (std::nothrow) Fir_t();
    s->firOld = new (std::nothrow) Fir_t();
    if (!s->firNew || !s->firOld) return kNoMem;
    int r = fir_init(s->firNew, N, L);
    if (r != 0) return r;
    r = fir_init(s->firOld, N, L);
    if (r != 0) return r;
    // Build the response tables here, not on the first audio frame.
    if (!hrtf_response(rate, 0)) return kInvalid;
    s->loadBoth = 1;
    s->crossfade = 0;
    s->enabled = 0;
    return hrtf_set_coeff(s, 0);
}

// The angle is rounded to the nearest 10 degrees: 14 gives pair 1, 15 gives pair 2. At -25 the
// pair is 3, so the left ear takes response 7 (near) and the right takes 6 (far). The range check
// keeps the pair at 4 or below, inside the ten responses.
int hrtf_set_coeff(s_Hrtf* s, int angle) {
    if (!s) return kPointer;
    if (angle < -40 || angle > 40) return kInvalid;
    if (!s->coefLeft || !s->coefRight) return kPointer;
    const int i = hrtf_pair_index(angle);
    // Positive azimuth: the source is on the right, the right ear is near.
    const int left = angle >= 0 ? 2 * i : 2 * i + 1;
    const int right = angle >= 0 ? 2 * i + 1 : 2 * i;
    const float* hl = hrtf_response(s->rate, left);
    const float* hr = hrtf_response(s->rate, right);
    if (!hl || !hr) return kInvalid;
    s->angle = angle;
    s->crossfade = 1;
    const int N = s->fftLen, L = s->firLen;
    std::memset(s->coefLeft, 0, static_cast<size_t>(N) * sizeof(float));
    std::memset(s->coefRight, 0, static_cast<size_t>(N) * sizeof(float));
    std::memcpy(s->coefLeft, hl, static_cast<size_t>(L) * sizeof(float));
    std::memcpy(s->coefRight, hr, static_cast<size_t>(L) * sizeof(float));
    int r;
    // With both convolvers holding the same pair, the crossfade that follows blends equal signals
    // and is inaudible, as sin^2 + cos^2 = 1.
    if (s->loadBoth) {
        r = fir_set_coeff(s->firNew, s->coefLeft, L, s->coefRight, L);
        if (r != 0) return r;
        r = fir_set_coeff(s->firOld, s->coefLeft, L, s->coefRight, L);
        if (r != 0) return r;
        s->loadBoth = 0;
        return 0;
    }
    // The old convolver takes over the current filters and input history.
    r = hrtf_copy_filter(s->firOld, s->firNew);
    // The copy must come before firNew is reloaded. firOld gets no input outside crossfade frames,
    // so its own history would be stale.
    if (r != 0) return r;
    return fir_set_coeff(s->firNew, s->coefLeft, L, s->coefRight, L);
}

int hrtf_process(s_Hrtf* s, const float* in, float* outLeft, float* outRight, int n) {
    if (!s || !in || !outLeft || !outRight) return kPointer;
    // The upper bound is the size of the four intermediate output arrays.
    if (n <= 0 || n > s->fftLen) return kInvalid;
    // While disabled, neither convolver sees the input, and a pending crossfade stays pending.
    if (!s->enabled) {
        if (outLeft != in) std::memmove(outLeft, in, static_cast<size_t>(n) * sizeof(float));
        if (outRight != in) std::memmove(outRight, in, static_cast<size_t>(n) * sizeof(float));
        return 0;
    }
    if (!arrays_present(s) || !s->firNew || !s->firOld) return kPointer;
    // Results go to the record's own arrays first, so an output that is also the input is not
    // overwritten before firOld has read it.
    int r = fir_process(s->firNew, in, s->outLeft, s->outRight, n);
    if (r != 0) return r;
    if (s->crossfade) {
        r = fir_process(s->firOld, in, s->outLeftOld, s->outRightOld, n);
        if (r != 0) return r;
        s->crossfade = 0;
        const float fn = static_cast<float>(n);
        for (int i = 0; i < n; ++i) {
            // The phase runs from 0 to just under pi/2. With n = 480, sample 0 is all old, sample
            // 240 is half of each, and sample 479 is almost all new.
            const float ph = static_cast<float>(i) * 1.5707964f / fn;
            const float sn = std::sin(ph), cs = std::cos(ph);
            s->outLeft[i] = s->outLeft[i] * sn * sn + s->outLeftOld[i] * cs * cs;
            s->outRight[i] = s->outRight[i] * sn * sn + s->outRightOld[i] * cs * cs;
        }
    }
    std::memcpy(outLeft, s->outLeft, static_cast<size_t>(n) * sizeof(float));
    std::memcpy(outRight, s->outRight, static_cast<size_t>(n) * sizeof(float));
    return 0;
}

int hrtf_reset(s_Hrtf* s) {
    if (!s || !arrays_present(s)) return kPointer;
    const size_t bytes = static_cast<size_t>(s->fftLen) * sizeof(float);
    std::memset(s->outLeft, 0, bytes);
    std::memset(s->outLeftOld, 0, bytes);
    std::memset(s->outRight, 0, bytes);
    std::memset(s->outRightOld, 0, bytes);
    if (!s->firNew || !s->firOld) return kPointer;
    int r = fir_reset(s->firNew);
    if (r != 0) return r;
    r = fir_reset(s->firOld);
    if (r != 0) return r;
    s->crossfade = 0;
    // The next hrtf_set_coeff then loads both convolvers directly instead of handing firNew's
    // state to firOld.
    s->loadBoth = 1;
    return 0;
}

int hrtf_finalize(s_Hrtf* s) {
    if (!s) return kPointer;
    if (s->firNew) {
        // Frees the arrays inside the Fir_t, which delete alone would leak. Nulling each pointer
        // lets a second call pass through.
        fir_finalize(s->firNew);
        delete s->firNew;
        s->firNew = nullptr;
    }
    if (s->firOld) {
        fir_finalize(s->firOld);
        delete s->firOld;
        s->firOld = nullptr;
    }
    float** arrays[] = {&s->coefLeft, &s->coefRight, &s->outLeft, &s->outLeftOld, &s->outRight,
                        &s->outRightOld};
    for (float** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
    return 0;
}

}  // namespace ulmarin
