// The dump switch: which components each module number reaches, the "on"
// rule (exactly 1, except the codec channels' non-zero), and the values that
// switch nothing.
#include "devices_fixture.h"

namespace devtest {
namespace {

using DumpsTest = DeviceEngineTest;

int Dump(CQixAudioEngineImpl* engine, int module, int enable) {
    return engine->SetDumpdataEnable(static_cast<AudioDataModuleType>(module), enable);
}

TEST_F(DumpsTest, AllReachesItsNineModulesAndNoOthers) {
    ulmarin::AudioDataShare& rec = RecordChannel()->Share();
    ulmarin::AudioDataShare& play = engine->m_pPlaybackChannel->Share();
    EXPECT_EQ(Dump(engine, 6973, 1), 0);
    EXPECT_EQ(static_cast<uint8_t>(engine->m_bDumpCapture), 1);
    EXPECT_EQ(static_cast<uint8_t>(engine->m_bDumpPlayback), 1);
    EXPECT_EQ(rec.aec_property.dump_enable, 1);
    EXPECT_EQ(rec.dagc_property.dump_enable, 1);
    EXPECT_EQ(play.mixer_property.dump_enable, 1);
    EXPECT_EQ(play.dagc_property.dump_enable, 1);
    // Not part of "all": the two resamplers.
    EXPECT_EQ(rec.resample_property.dump_enable, 0);
    EXPECT_EQ(play.resample_property.dump_enable, 0);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::DumpDecoderDataModule,enable dump:1"));

    // Any value but 1 is off for the processing switches.
    EXPECT_EQ(Dump(engine, 1, 2), 0);
    EXPECT_EQ(static_cast<uint8_t>(engine->m_bDumpCapture), 0);
    EXPECT_EQ(Dump(engine, 64, 1), 0);
    EXPECT_EQ(static_cast<uint8_t>(engine->m_bDumpCapture), 1);
    EXPECT_EQ(Dump(engine, 64, 0), 0);  // the same flag as module 1
    EXPECT_EQ(static_cast<uint8_t>(engine->m_bDumpCapture), 0);
    EXPECT_EQ(Dump(engine, 2, 1), 0);
    EXPECT_EQ(rec.resample_property.dump_enable, 1);
    EXPECT_EQ(Dump(engine, 1024, -1), 0);
    EXPECT_EQ(play.resample_property.dump_enable, 0);
}

TEST_F(DumpsTest, ValuesOutsideTheTableSwitchNothing) {
    traces.Sink().Clear();
    for (int module : {3, 128, 0, -1}) EXPECT_EQ(Dump(engine, module, 1), 0) << module;
    EXPECT_EQ(static_cast<uint8_t>(engine->m_bDumpCapture), 0);
    EXPECT_EQ(RecordChannel()->Share().aec_property.dump_enable, 0);
    EXPECT_EQ(traces.Sink().Count("CQixAudioEngineImpl::SetDumpdataEnable(),DataModuleType = "), 4u);
    EXPECT_EQ(traces.Sink().Count("enable dump:"), 0u);
    // The encoder module without a codec send channel: skipped, still traced.
    EXPECT_EQ(Dump(engine, 16, 2), 0);
    EXPECT_TRUE(traces.Sink().Contains("CQixAudioEngineImpl::DumpEncoderDataModule,enable dump:2"));
}

}  // namespace
}  // namespace devtest
