// The VAD seam's weak references in a program without the speech SDK: the
// gain controls link no detector object, so the entry points stay null and
// every AGC takes its "no VAD" path. (tests/processing checks the other side:
// where the detectors are linked, the references resolve.)
#include <gtest/gtest.h>

#include "dsp/gain/NeuralVadSeam.h"

TEST(NeuralVadSeam, WeakReferencesStayNullWithoutTheDetectorsInTheLink) {
    const NeuralVadApi& api = dsp_gain::GetNeuralVadApi();
    EXPECT_EQ(api.initialize, nullptr);
    EXPECT_EQ(api.process, nullptr);
    EXPECT_EQ(api.terminate, nullptr);
    EXPECT_EQ(dsp_gain::NeuralVadInitialize(48000, dsp_gain::kVadVariantLarge, dsp_gain::kVadFlag10ms), nullptr);
}
