// Device status notifications that name the selected device while the
// caller selects another one (meant for ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/CaptureMetricsRecords.h"
#include "devices_fixture.h"

namespace devtest {
namespace {

constexpr uint32_t kCaptureStopped = 0x46019003u;
constexpr int kCaptureStoppedEvent = 1008;

TEST_F(DeviceEngineTest, StatusNotificationReadsTheSelectedDeviceUnderItsLock) {
    const QixAEdeviceID first = DeviceRecord("sim-mic-1", true);
    const QixAEdeviceID second = DeviceRecord("sim-mic-2", true);
    std::atomic<bool> done{false};
    std::thread selector([&] {
        for (int i = 0; i < 20; ++i) {
            QixAEdeviceID next = (i % 2 == 0) ? second : first;
            engine->SetRecordDevice(&next);
        }
        done = true;
    });
    tagQIXAEDeviceStatusNotification r;
    r.errorKind = 0;
    r.code = kCaptureStopped;
    r.detail = 0;
    r.extra = 0;
    int sent = 0;
    while (!done.load() || sent < 50) {
        engine->m_nCaptureDeviceStatus = 5;  // a stop under way: the stop report names the device
        const int result = engine->MetricsIntake(kQixAeMetricsDeviceStatus, &r, kDeviceStatusNotificationSize);
        EXPECT_EQ(result, 0);
        if (result != 0) break;
        ++sent;
    }
    selector.join();
    Flush();
    EXPECT_EQ(sink.StatusCount(kCaptureStoppedEvent), sent);
}

}  // namespace
}  // namespace devtest
