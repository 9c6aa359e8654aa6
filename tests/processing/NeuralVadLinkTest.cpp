// The VAD seam's weak references where the speech SDK's detectors are in the
// link (the record chain's echo cancellers pull them; the table reference
// below makes it explicit): they resolve to the SDK's entry points.
#include <gtest/gtest.h>

#include "dsp/gain/NeuralVadSeam.h"
#include "speechsdk/runtime/VoiceDetectors.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

TEST(NeuralVadSeam, WeakReferencesResolveWhereTheDetectorsAreLinked) {
    ASSERT_NE(qix_sdk::RealVoiceDetectors().vadInitialize, nullptr);
    dsp_gain::SetNeuralVadApi(nullptr);
    const NeuralVadApi& api = dsp_gain::GetNeuralVadApi();
    EXPECT_EQ(api.initialize, &RVN_VAD_Initialize);
    EXPECT_EQ(api.process, &RVN_VAD_Process_FP);
    EXPECT_EQ(api.terminate, &RVN_VAD_Terminate);
}
