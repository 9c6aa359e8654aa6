// Every per-frame call of the gain-control family runs without touching the
// heap or a mutex once its instance exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/AudioAnalogAGC.h"
#include "dsp/gain/AudioNewAnalogAGC.h"
#include "dsp/gain/IClientJorvaAgc.h"
#include "dsp/gain/JorvaClientVad.h"

#include "support/AudioThreadHarness.h"

namespace {

TEST(AgcRealTime, DigitalAgcFramesAt48k) {
    gain_test::ScopedFakeVad vad;
    constexpr int kN = 480;
    std::vector<float> in(kN), out(kN);
    const tagAGCParameters params{48000, 0, 0};
    for (int type : {0, 1, 2, 3, 4, 7, 8}) {
        IClientJorvaAgc* agc = nullptr;
        ASSERT_EQ(0, CreateIClientJorvaAgc(&agc, params, type));
        agc->SetRtcDagcParameters(tag_RTCDagcControlParameters{3, 2, 1, 0});
        float v[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, step, gain, hint, af, afs[5];
        bool nt, ft;
        tag_NewDagcControlParameters p;
        // Makes every per-frame call on every type, including calls a class may answer by doing
        // nothing, so the check covers the whole interface.
        auto frame = [&](long f) {
            gain_test::SpeechFrame(in.data(), kN, 48000, f, type <= 2 ? 8000.0f : 0.1f);
            // The mode changes every 300 frames: 0, 1, 2, 3, then 0 again from frame 1200. The run
            // therefore passes through all four modes and the switches between them.
            p.mode = static_cast<int>((f / 300) % 4);
            agc->DoAgcProcess(in.data(), out.data(), kN, 0);
            agc->DoNewAgcProcess(in.data(), out.data(), kN, p, v, step, gain);
            agc->CalculateFtFlag(true, in.data(), kN, out.data(), kN, p, 1.0f, 0.8f);
            agc->CalculateOrbianSnr(out.data(), kN, p, 0.8f, 0.01f);
            agc->DoNewAgcProcessV2(in.data(), out.data(), kN, p, v, hint, gain, nt, ft, af, afs);
            agc->GetVadForMetrics(in.data(), kN, v);
        };
        // The first frame runs before the scope opens, so work done once on that frame is not held
        // against the later ones.
        frame(0);
        {
            // Building the string may allocate, so it happens before the scope. Declared ahead of
            // rt, it is also destroyed after it, which keeps the text valid and its release
            // outside the scope.
            const std::string label = "digital AGC type " + std::to_string(type);
            qix_test::AudioThreadScope rt(label.c_str());
            for (long f = 1; f < 1300; ++f) frame(f);
            // Reset and the frame that follows it stay inside the scope, so both are held to the
            // same rule as ordinary frames.
            agc->ResetAgc();
            frame(1300);
        }
        DestroyIClientJorvaAgc(agc);
    }
}

TEST(AgcRealTime, ClientVadAndAnalogAgcs) {
    gain_test::ScopedFakeVad vad;
    IJorvaClientVad* cv = nullptr;
    ASSERT_EQ(0, CreateIJorvaClientVad(&cv, 0, 480, 48000));
    IAnalogAGC* a0 = CreateIAnalogAGCInst(20000, 48000, 0);
    IAnalogAGC* a1 = CreateIAnalogAGCInst(0, 48000, 1);
    IAnalogAGC* a2 = CreateIAnalogAGCInst(0, 48000, 2);
    std::vector<float> pcm(480), unit(480);
    CQIXSignalAnalysisstruct sa;
    sa.frameLevel = -40.0f;
    float minOut = 0, g = 0, vadOut[5];
    short flag;
    int change;
    auto frame = [&](long f) {
        gain_test::SpeechFrame(pcm.data(), 480, 48000, f, 6000.0f);
        // The VAD and the type 0 AGC take the 16-bit-scale samples, while types 1 and 2 take the
        // same frame scaled to 1.0.
        for (int i = 0; i < 480; ++i) unit[i] = pcm[i] / 32768.0f;
        cv->Vad_Process(pcm.data(), 480);
        a0->AnalogAGC(&sa, &change, nullptr, 480, pcm.data(), 1, (f / 100) % 2 == 0,
                      AGC_CONFIG_TYPE_DEFAULT, false, vadOut, &flag);
        a1->NewAnalogAGC(0.0f, -10.0f, 20.0f, 20.0f, 0, unit.data(), 480);
        // The post step follows the analysis of the same frame on the same instance, and a2 is
        // driven in the same order.
        a1->PostAnalogAGC(&g, 0.0f, -10.0f, 20.0f, 0.5f, 1.0f, 0, false);
        a2->NewAnalogAGCV2(0.0f, -10.0f, 20.0f, 20.0f, 0, unit.data(), 480, minOut);
        a2->PostAnalogAGCV2(&g, 0.0f, -10.0f, 20.0f, 0.03f, 1.0f, false, false, true);
    };
    // The dB-gain AGCs set their histograms' range on the first frame and
    // after a reset, in storage made with the instance.
    {
        qix_test::AudioThreadScope rt("client VAD and analog AGCs");
        // Frame 0 is inside the scope here, unlike in the digital test. The reset at frame 700
        // then repeats the first-frame setup in the middle of the run.
        for (long f = 0; f < 1500; ++f) {
            if (f == 700) {
                a1->Reset();
                a2->Reset();
            }
            frame(f);
        }
    }
    // Instances are destroyed after the scope has closed, because freeing them touches the heap.
    DestroyIJorvaClientVad(cv);
    DeleteIAnalogAGCInst(a0);
    DeleteIAnalogAGCInst(a1);
    DeleteIAnalogAGCInst(a2);
}

}  // namespace
