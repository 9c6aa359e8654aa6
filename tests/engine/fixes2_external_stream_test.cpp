// The external capture stream keeps the target chosen at its start: flipping
// the acoustic-processing switch while it runs must not leave the channel it
// started attached and running after stop.
#include <gtest/gtest.h>

#include "devices_fixture.h"

namespace devtest {
namespace {

TEST_F(DeviceEngineTest, ExternalStreamStopsTheChannelItStarted) {
    struct Case {
        bool processedAtStart;
        bool processedAtStop;
    };
    const Case cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.processedAtStart << ", stop " << c.processedAtStop);
        engine->EnableAcousticProcessingForExternalCapture(c.processedAtStart);
        ASSERT_EQ(engine->StartExternalAudioStream(), 0);
        EXPECT_EQ(RecordChannel()->IsRunning(), c.processedAtStart);
        engine->EnableAcousticProcessingForExternalCapture(c.processedAtStop);
        EXPECT_EQ(engine->MuteExternalAudioStream(true), 0);
        EXPECT_EQ(engine->MuteExternalAudioStream(false), 0);
        EXPECT_EQ(engine->StopExternalAudioStream(), 0);
        EXPECT_FALSE(RecordChannel()->IsRunning()) << "the record channel started by the stream still runs";
    }
}

}  // namespace
}  // namespace devtest
