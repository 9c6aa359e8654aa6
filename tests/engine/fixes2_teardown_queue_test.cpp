// Device jobs that were queued behind the tear-down find the engine
// terminated when they run: they change nothing and build no device engine.
#include <gtest/gtest.h>

#include <cstring>

#include "devices_fixture.h"
#include "foundation/TavErrorCodes.h"

namespace devtest {
namespace {

TEST_F(DeviceEngineTest, DeviceJobsRunningAfterTheTearDownAreRefused) {
    const QixAEdeviceID mic2 = DeviceRecord("sim-mic-2", true);
    QixAEdeviceID before;
    ASSERT_EQ(engine->GetRecordDevice(&before), 0);
    ASSERT_NE(std::strcmp(before.sCoreID, mic2.sCoreID), 0);
    // The flag as the tear-down job leaves it for the jobs queued behind it.
    const int refused = OnEngine([&] {
        engine->SetTerminatedFlag(true);
        QixAEdeviceID wanted = mic2;
        QixAEdeviceID speaker = DeviceRecord("sim-spk-1", false);
        const int record = engine->_setRecordDevice(&wanted);
        const int playback = engine->_setPlaybackDevice(&speaker);
        engine->SetTerminatedFlag(false);
        return record == static_cast<int>(TAV_E_WRONG_STATE) && playback == static_cast<int>(TAV_E_WRONG_STATE) ? 0 : 1;
    });
    EXPECT_EQ(refused, 0);
    QixAEdeviceID after;
    ASSERT_EQ(engine->GetRecordDevice(&after), 0);
    EXPECT_STREQ(after.sCoreID, before.sCoreID);
}

}  // namespace
}  // namespace devtest
