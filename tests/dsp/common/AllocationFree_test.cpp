// The per-frame calls of the real-time primitives must not allocate: this
// binary counts every operator new while a frame call runs.
#include "dsp/common/AudioMixerImpl.h"
#include "dsp/common/QIXNarrowBandDetection.h"
#include "dsp/common/QIXSignalAnalysis.h"
#include "dsp/common/QixHrtf.h"
#include "dsp/common/qixResample.h"
#include "dsp/common/Comfortable_noise_generator.h"
#include "dsp/common/PrePosDcRemove.h"
#include "dsp/common/ae_fft.h"

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"

namespace {

// Everything is constructed, initialised and sized before the counter starts, so it sees the frame
// calls alone. The classes share one loop of ten frames, so a non-zero count shows that something
// allocated but not which call did.
TEST(AllocationFree, PerFrameCallsDoNotAllocate) {
    CqixResample down(48000, 16000), up(16000, 48000);
    AudioMixerImpl mixer(48000, 480, 20);
    mixer.Init();
    ulmarin::QixHrtf hrtf;
    ASSERT_EQ(hrtf.init(48000), 0);
    hrtf.set_enabled(true);
    auto* sa = CreateISigAnalyInst(false);
    auto* nb = CreateINarrowBandDetectionInst(48000);
    CComfortable_noise_generator cng;
    CPrePosDcRemove dc(48000, 10.f, 1);
    std::vector<float> frame(480, 0.1f), mid(480 + 129), out(480 + 129), l(480), r(480);
    std::vector<short> pcm(480, 100), pcmOut(480);
    // The null entry has the mixer handle an absent input next to two real ones.
    float* ins[3] = {frame.data(), frame.data(), nullptr};
    CQIXSignalAnalysisstruct rec;
    rec.sampleRate = 48000;
    std::vector<int> ip(64, 0);
    std::vector<float> w(512, 0.f), fftData(1024, 0.f);
    // One transform runs before counting, so the work arrays ip and w have already been through a
    // first call when the loop uses them.
    ae_rdft_f(1024, 1, fftData.data(), ip.data(), w.data());

    qix_test::AllocationScope allocations;
    for (int f = 0; f < 10; ++f) {
        unsigned int len = 480;
        const int got = down.resample2(frame.data(), &len, mid.data(), 160, 128);
        // The number of samples the first converter returned becomes the input length of the
        // second, taking the frame from 48 to 16 kHz and back.
        unsigned int len16 = static_cast<unsigned int>(got);
        up.resample2(mid.data(), &len16, out.data(), 480, 128);
        unsigned int lenS = 480;
        down.resample2(pcm.data(), &lenS, pcmOut.data(), 160);
        mixer.Process(ins, 3, out.data());
        // Switching between 20 and -20 degrees makes each frame follow a change of direction, so
        // the renderer's handling of a new angle is counted too.
        hrtf.set_angle(f % 2 ? 20 : -20);
        hrtf.frame_process(frame.data(), l.data(), r.data(), 480);
        sa->SignalAnalysis(480, frame.data(), frame.data(), &rec);
        sa->ComputePowerLevel(frame.data(), 480);
        float lo, hi;
        nb->NarrowBandEnergyAnalysis(pcm.data(), 480, 48000, &lo, &hi);
        cng.ComfortableNoiseGenerator(480, out.data());
        dc.preprocess(frame.data(), out.data());
        dc.PostEQForOpus(out.data());
        ae_rdft_f(1024, 1, fftData.data(), ip.data(), w.data());
        ae_rdft_f(1024, -1, fftData.data(), ip.data(), w.data());
    }
    // The count is read before the two instances are deleted.
    EXPECT_EQ(allocations.Count(), 0u);
    DeleteISigAnalyInst(sa);
    DeleteINarrowBandDetection(nb);
}

}  // namespace
