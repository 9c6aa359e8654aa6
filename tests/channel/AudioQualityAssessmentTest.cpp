/*
 * Walks one module object through its life: a refused null start, a refused shutdown, a good
 * start, a refused second start, and a first call that fails and shuts the module down. Return
 * codes, State and HasHandle show each step, and a trace capture created before the module holds
 * the log lines to check. The steps share one object, so their order matters.
 */
#include "channel/AudioQualityAssessment.h"

#include <gtest/gtest.h>

#include "channel/AudioBusService.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

using namespace ulmarin;

TEST(AudioQualityAssessment, LocatesPackagesAndStopsOnFirstCall) {
    CMrScopedTraceCapture cap(4);
    AudioQualityAssessment q;
    AudioBusService svc{nullptr, nullptr};
    EXPECT_EQ(q.OnStart(nullptr), TAV_E_POINTER);
    EXPECT_TRUE(cap.Sink().Contains("[AudioQualityAssessment] OnStart audio_bus_service is"));
    EXPECT_EQ(q.OnShutDown(), TAV_E_AUDIO_FAIL) << "not started";
    EXPECT_EQ(q.OnStart(&svc), 0u);
    EXPECT_EQ(q.State(), kAudioModuleStateInited);
    EXPECT_TRUE(q.HasHandle());
    const std::string model = "/quom.framework/Resources/quom.mlmodelc";
    const std::string engine = "/infer.framework/infer";
    // Guards the unsigned subtraction below, which would wrap for a shorter path and make substr
    // throw.
    ASSERT_GT(q.ModelPath().size(), model.size());
    EXPECT_EQ(q.ModelPath().substr(q.ModelPath().size() - model.size()), model);
    EXPECT_EQ(q.EnginePath().substr(q.EnginePath().size() - engine.size()), engine);
    EXPECT_EQ(q.ModelPath()[0], '/') << "an absolute folder in front";
    EXPECT_EQ(q.OnStart(&svc), TAV_E_AUDIO_FAIL) << "second OnStart";

    EXPECT_EQ(q.OnCall(AudioDataBlockAccessorArray{}), TAV_E_AUDIO_FAIL);
    EXPECT_TRUE(cap.Sink().Contains("AudioQualityAssessment::OnCall() non-supported platform."));
    EXPECT_EQ(q.State(), kAudioModuleStateStopped);
    EXPECT_FALSE(q.HasHandle());
    EXPECT_EQ(q.OnCall(AudioDataBlockAccessorArray{}), TAV_E_AUDIO_FAIL);
    EXPECT_EQ(cap.Sink().Count("AudioQualityAssessment::OnShutDown() success."), 1u) << "the second shutdown is refused";
}
