// The capture-platform factory and its injectable hook.
#include <gtest/gtest.h>

#include "capture/CapturePlatformFactory.h"
#include "capture/CaptureTestSupport.h"
#include "capture/mac/AudioCapturePlatformMac.h"
#include "capture/mac/AudioCapturePlatformMacSck.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

using namespace capture_test;

namespace {

TEST(CapturePlatformFactoryTest, DefaultHookBuildsTheMicrophonePlatform) {
    IQixAeAudioCapturePlatform* p = nullptr;
    ASSERT_EQ(QixAeCreateCapturePlatformExWithVarod(&p, 1, nullptr), 0);
    EXPECT_NE(dynamic_cast<QixAeAudioCapturePlatformMac*>(p), nullptr);
    // Destroying names the same type as creating did, here and for type 3 below.
    EXPECT_EQ(QixAeDestroyCapturePlatformEx(p, 1), 0);
    // Type 3 is the system-audio platform.
    p = nullptr;
    ASSERT_EQ(QixAeCreateCapturePlatformExWithVarod(&p, 3, nullptr), 0);
    EXPECT_NE(dynamic_cast<QixAeAudioCapturePlatformMacSck*>(p), nullptr);
    EXPECT_EQ(QixAeDestroyCapturePlatformEx(p, 3), 0);
    // The Ex form ignores the type.
    ASSERT_EQ(QixAeCreateCapturePlatformEx(&p, 3), 0);
    EXPECT_NE(dynamic_cast<QixAeAudioCapturePlatformMac*>(p), nullptr);
    EXPECT_EQ(QixAeDestroyCapturePlatform(p), 0);
    EXPECT_EQ(QixAeCreateCapturePlatform(nullptr, nullptr), -1);
    EXPECT_EQ(QixAeDestroyCapturePlatform(nullptr), 0);
}

TEST(CapturePlatformFactoryTest, InjectedCreatorAnswersEveryRequestAndCanFailIt) {
    CMrScopedTraceCapture traces(2);
    // This hook fails and leaves its output untouched. The empty return value shows that no hook
    // had been injected before, which holds as long as other tests restore theirs.
    auto previous = setInjectHook([](IQixHookAudioCapturePlatformInterface*&) { return 7; });
    EXPECT_FALSE(previous);
    IQixAeAudioCapturePlatform* p = nullptr;
    EXPECT_EQ(QixAeCreateCapturePlatformExWithVarod(&p, 1, nullptr), -1);
    EXPECT_EQ(QixAeDestroyCapturePlatformEx(nullptr, 1), -1);
    // One line from the creation and one from the destruction: both first ask the hook for an
    // interface object. A platform should therefore be destroyed while the hook that made it is
    // still in place.
    EXPECT_EQ(traces.Sink().Count("InterfaceHookFactory<IQixHookAudioCapturePlatformInterface>::Create Failed!"), 2u);
    // The hook is process-wide, so leaving it in would fail the creations that follow here and in
    // later tests.
    auto injected = setInjectHook(nullptr);  // restores the default hook
    EXPECT_TRUE(static_cast<bool>(injected));
    ASSERT_EQ(QixAeCreateCapturePlatformExWithVarod(&p, 0, nullptr), 0);
    EXPECT_EQ(QixAeDestroyCapturePlatformEx(p, 0), 0);
    bool traced = false;
    for (const auto& l : traces.Sink().Lines()) {
        if (l.module == "UTIL" && l.text.find("CQixHookAudioCapturePlatformInterface> nullptr") != std::string::npos) traced = true;
    }
    EXPECT_TRUE(traced);
}

// The hook factory's lines obey the trace mask: with tracing off neither the
// hook change (level 2) nor a failed creation (level 0) writes a line; at
// level 1 only the failure does.
TEST(CapturePlatformFactoryTest, HookTracesFollowTheTraceMask) {
    // The injected hook makes one creation fail, hence one failure line at masks 1 and 2. The hook
    // is changed twice, once to inject and once to restore, hence two hook lines at mask 2.
    struct Case {
        int mask;
        size_t hookLines;
        size_t failLines;
    } cases[] = {{-1, 0, 0}, {1, 0, 1}, {2, 2, 1}};
    for (const Case& c : cases) {
        CMrScopedTraceCapture traces(c.mask);
        auto previous = setInjectHook([](IQixHookAudioCapturePlatformInterface*&) { return 7; });
        IQixAeAudioCapturePlatform* p = nullptr;
        EXPECT_EQ(QixAeCreateCapturePlatformExWithVarod(&p, 1, nullptr), -1);
        // Restored while the traces are still captured, since this second change is part of the
        // expected count, and before the next case injects again.
        setInjectHook(previous);
        EXPECT_EQ(traces.Sink().Count("setInjectHook<IQixHookAudioCapturePlatformInterface"), c.hookLines) << c.mask;
        EXPECT_EQ(traces.Sink().Count("Create Failed!"), c.failLines) << c.mask;
    }
}

TEST(CapturePlatformFactoryTest, ScriptedHookHandsOutItsPlatform) {
    ScriptedPlatformHook hook;
    IQixAeAudioCapturePlatform* p = nullptr;
    ASSERT_EQ(QixAeCreateCapturePlatformExWithVarod(&p, 1, nullptr), 0);
    ASSERT_EQ(hook.created.size(), 1u);
    // The hook lists the pointer it handed out. After the destroy below the entry still stands but
    // its object is gone, so compare or use it before then.
    EXPECT_EQ(p, hook.created[0]);
    EXPECT_EQ(QixAeDestroyCapturePlatformEx(p, 1), 0);
    EXPECT_EQ(hook.destroyed, 1);
    // Defaults of the platform interface.
    ScriptedPlatform s;
    int v = 5;
    EXPECT_EQ(s.SetProperty(10, &v, 4), -1);
    EXPECT_EQ(s.Reserved45(), static_cast<int>(TAV_E_NOTIMPL));
    s.SetShareCaptureFlag(true);
    EXPECT_TRUE(s.GetShareCaptureFlag());
    EXPECT_FALSE(s.GetExclusiveMode());
    tagAudioDeviceProperty prop = s.GetDeviceProperty();
    // The record is read as raw bytes, so this pins the layout as well as the value.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&prop)[53], 1);
}

}  // namespace
