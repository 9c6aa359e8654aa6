/*
 * Checks the shared base of the audio channels without any real processing: the defaults in a
 * channel's AudioDataShare, the setters that change it, and the start, stop and sharing steps. Two
 * kinds of mark tie these together: a channel-wide one, which TakeConfigChange reads and clears,
 * and one per property group, which stays raised until it is cleared separately. The tests clear
 * marks first, so that a raised one can be put down to the call under test. Everything runs on the
 * test thread, with a channel that only makes its state transits and a buffer that counts its
 * calls.
 */
#include "channel/AudioChannelImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "channel/ChangeMark.h"
#include "foundation/TavErrorCodes.h"

using namespace ulmarin;

namespace {

// Stands in for the reference buffer. Start fails with 1 while the buffer is already running, and
// starts counts refused attempts too, so the count shows how often the channel asked.
class CountingReferenceBuffer : public IAudioReferenceBuffer {
public:
    uint32_t Start() override {
        ++starts;
        // The comma expression sets running and then yields 0, so the first Start succeeds and a
        // second one without a Stop between them returns 1.
        return running ? 1u : (running = true, 0u);
    }
    uint32_t Stop() override {
        ++stops;
        running = false;
        return 0;
    }
    int starts = 0, stops = 0;
    bool running = false;
};

// A channel that does nothing but its transits and the shared sharing step.
class BaseOnlyChannel : public AudioChannelImpl {
public:
    explicit BaseOnlyChannel(uint32_t rate = 48000) : AudioChannelImpl(rate) {}
    // The transit reports whether the state allows the step, and a refusal becomes
    // TAV_E_WRONG_STATE.
    uint32_t Init() override { return TransitInit("BaseOnlyChannel::Init") ? 0 : TAV_E_WRONG_STATE; }
    uint32_t UnInit() override { return TransitUnInit("BaseOnlyChannel::UnInit") ? 0 : TAV_E_WRONG_STATE; }
    uint32_t Start() override {
        // The transit comes first, so the base step with its marks runs only when the state allows
        // a start. Stop follows the same order.
        return TransitStart("BaseOnlyChannel::Start") ? AudioChannelImpl::Start() : TAV_E_WRONG_STATE;
    }
    uint32_t StartWithoutProcessReset() override {
        return TransitStart("BaseOnlyChannel::Start") ? AudioChannelImpl::StartWithoutProcessReset()
                                                      : TAV_E_WRONG_STATE;
    }
    uint32_t Stop() override {
        return TransitStop("BaseOnlyChannel::Stop") ? AudioChannelImpl::Stop() : TAV_E_WRONG_STATE;
    }
    // Consumes the channel-wide mark and then applies the stored sharing settings. It returns 0
    // even when the buffer refuses to start, so that result can be seen only in lastStart. The
    // marks of the single property groups are left raised.
    uint32_t ConfigProcessing() override {
        TakeConfigChange();
        bool asked = false;
        lastStart = ApplySharingSettings(&asked);
        return 0;
    }
    uint32_t CheckDumpSetting() override { return 0; }
    uint32_t lastStart = 0;
};

std::unique_ptr<BaseOnlyChannel> Fresh() { return std::make_unique<BaseOnlyChannel>(); }

}  // namespace

TEST(AudioChannelShare, ChannelDefaultsRaiseTheMarksTheFirstConfigNeeds) {
    auto ch = Fresh();
    // A reference to the live share, not a copy, so it shows whatever the channel writes later.
    const AudioDataShare& s = ch->Share();
    EXPECT_TRUE(ch->ConfigChanged()) << "a fresh channel applies its settings on the first callback";
    EXPECT_EQ(s.sa_property.config_changed, 1);
    EXPECT_EQ(s.aec_property.config_changed, 1);
    EXPECT_EQ(s.aagc_property.config_changed, 1);
    EXPECT_EQ(s.dagc_property.config_changed, 1);
    EXPECT_EQ(s.hrtf_property.config_changed, 1);
    EXPECT_EQ(s.channel_property.config_changed, 1);
    // These two groups start without a mark, so the first configuration has nothing to apply for
    // them.
    EXPECT_EQ(s.agc_optimal_property.config_changed, 0);
    EXPECT_EQ(s.quality_model_property.config_changed, 0);

    EXPECT_EQ(s.sa_property.enable, 1);
    EXPECT_EQ(s.aec_property.enable, 1);
    EXPECT_EQ(s.aec_property.aec_type, 4u);
    EXPECT_EQ(s.aec_property.nr_enable, 1);
    EXPECT_EQ(s.aec_property.joint_nlp_enable, 0);
    EXPECT_EQ(s.aec_property.is_joint_nlp_v3_disabled_by_perf, 1);
    EXPECT_EQ(s.aagc_property.enable, 1);
    EXPECT_EQ(s.dagc_property.enable, 1);
    EXPECT_EQ(s.agc_optimal_property.enable, 1);
    EXPECT_EQ(s.hrtf_property.enable, 0);
    const tag_NEWDagcPara& g = s.dagc_property.gain_control;
    // Listed in the same order as got below; a failure prints only the index, so index 2 means
    // thrshold_db.
    const int32_t expect[9] = {26, 26, 60, 1, 6, 200, 0, 500, 200};
    const int32_t got[9] = {g.init_db,        g.target_db,         g.thrshold_db,  g.dagc_mode,        g.limiter_thr_db,
                            g.low_volume_env, g.noise_gate_factor, g.echo_sup_thr, g.fast_tracking_num};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], expect[i]) << i;
    // The channel raises this above the 1.0 that InitDefaultShare gives a plain share, as the next
    // test shows.
    EXPECT_EQ(g.dagc_max_gain, 3.0f);
    uint32_t rtcWords[3];
    // Copying the bytes out avoids reading the structure through an unrelated pointer type. Of the
    // second word only the low byte is compared; its other 24 bits are left out.
    std::memcpy(rtcWords, &s.dagc_property.rtc_parameters, sizeof rtcWords);
    EXPECT_EQ(rtcWords[0], 0x20003u);
    EXPECT_EQ(rtcWords[1] & 0xFFu, 0u);
    EXPECT_EQ(rtcWords[2], 0u);
    EXPECT_EQ(s.agc_optimal_property.mic_type, 0u);
    EXPECT_EQ(s.agc_optimal_property.mic_id[0], '\0');

    EXPECT_STREQ(ch->GetName(), "AudioChannelInterface");
    EXPECT_EQ(ch->bnr_version, 2u);
    EXPECT_EQ(ch->bnr_profile_mode, 2u);
    EXPECT_EQ(ch->frame_size, 0u);
    EXPECT_EQ(ch->first_frames.max_size, 10u);
    EXPECT_EQ(ch->second_frames.max_size, 10u);
}

TEST(AudioChannelShare, ChainAndDefaultShares) {
    AudioDataShare z;
    // Filling with a non-zero pattern first means that each zero byte counted afterwards was
    // written by ZeroShare, not left over from the stack.
    std::memset(static_cast<void*>(&z), 0xA5, sizeof z);
    ZeroShare(z);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&z);
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof z; ++i) nonZero += b[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "a chain's share reads zero everywhere";

    AudioDataShare d;
    InitDefaultShare(d);
    EXPECT_EQ(d.resample_property.config_changed, 1);
    EXPECT_EQ(d.quality_model_property.config_changed, 1);
    EXPECT_EQ(d.aagc_property.clip_check_enable, 1);
    EXPECT_EQ(d.aagc_property.neural_vad_enable, 1);
    EXPECT_EQ(d.aagc_property.min_out_level_limit_enable, 1);
    EXPECT_EQ(d.dagc_property.input_level_db, -128.0f);
    EXPECT_EQ(d.dagc_property.output_power, -1.0f);
    EXPECT_EQ(d.dagc_property.gain_control.dagc_max_gain, 1.0f);
    EXPECT_EQ(d.post_agc_level_db[1], -10.0f);
    EXPECT_EQ(d.post_agc_parameters[6], 1.0f);
    EXPECT_EQ(d.aec_property.statistics.far_db, -128.0f);
}

TEST(AudioChannelBase, StartAndResetMarks) {
    auto ch = Fresh();
    ASSERT_EQ(ch->Init(), 0u);
    // Takes the channel-wide mark raised at construction. The three group marks have to be cleared
    // by hand, or the checks after Start would pass on marks that were already there.
    ch->ConfigProcessing();
    ClearMark(ch->Share().dagc_property.config_changed);
    ClearMark(ch->Share().aec_property.config_changed);
    ClearMark(ch->Share().channel_property.config_changed);
    ASSERT_FALSE(ch->ConfigChanged());

    ASSERT_EQ(ch->Start(), 0u);
    EXPECT_TRUE(ch->ConfigChanged());
    EXPECT_TRUE(ch->ProcessResetRequested());
    EXPECT_FALSE(ch->ResetWithoutProcessRequested());
    EXPECT_TRUE(IsMarkRaised(ch->Share().dagc_property.config_changed));
    EXPECT_TRUE(IsMarkRaised(ch->Share().aec_property.config_changed));
    EXPECT_TRUE(IsMarkRaised(ch->Share().channel_property.config_changed));

    auto other = Fresh();
    ASSERT_EQ(other->Init(), 0u);
    ClearMark(other->Share().dagc_property.config_changed);
    ClearMark(other->Share().channel_property.config_changed);
    // This start asks for the other kind of reset: it raises the channel mark but leaves the DAGC
    // mark clear, where Start raises both.
    ASSERT_EQ(other->StartWithoutProcessReset(), 0u);
    EXPECT_FALSE(other->ProcessResetRequested());
    EXPECT_TRUE(other->ResetWithoutProcessRequested());
    EXPECT_TRUE(IsMarkRaised(other->Share().channel_property.config_changed));
    EXPECT_FALSE(IsMarkRaised(other->Share().dagc_property.config_changed));
}

TEST(AudioChannelBase, SettersWriteValueAndMarks) {
    auto ch = Fresh();
    // Clears the mark a fresh channel carries, so the TakeConfigChange below can be true only
    // because of the setter.
    ch->TakeConfigChange();
    ClearMark(ch->Share().aec_property.config_changed);
    EXPECT_TRUE(ch->SetAEC_NREnable(false));
    EXPECT_EQ(ch->Share().aec_property.nr_enable, 0);
    EXPECT_TRUE(IsMarkRaised(ch->Share().aec_property.config_changed));
    EXPECT_TRUE(ch->TakeConfigChange());

    // The DAGC parameter set keeps the channel's maximum gain.
    tag_NEWDagcPara p{};
    p.init_db = 11;
    p.fast_tracking_num = 12;
    // Differs from the channel's 3.0 on purpose. The setter takes the other checked values, 11 and
    // 12, but not this one.
    p.dagc_max_gain = 9.0f;
    ch->SetDagc_TAVDagcControlParameters(&p);
    EXPECT_EQ(ch->Share().dagc_property.gain_control.init_db, 11);
    EXPECT_EQ(ch->Share().dagc_property.gain_control.fast_tracking_num, 12);
    EXPECT_EQ(ch->Share().dagc_property.gain_control.dagc_max_gain, 3.0f);
    EXPECT_TRUE(ch->TakeConfigChange());
    // The previous TakeConfigChange left the mark clear, so a null set that raised it would show
    // up here.
    ch->SetDagc_TAVDagcControlParameters(nullptr);
    ch->SetDagc_RTCDagcControlParameters(nullptr);
    EXPECT_FALSE(ch->ConfigChanged()) << "a null parameter set does nothing";
    tag_RTCDagcPara r{7, 8, true, 9};
    ch->SetDagc_RTCDagcControlParameters(&r);
    EXPECT_EQ(ch->Share().dagc_property.rtc_parameters.digCompGaindB, 7);
    EXPECT_EQ(ch->Share().dagc_property.rtc_parameters.dagc_mode, 9u);
    EXPECT_TRUE(ch->TakeConfigChange());
}

TEST(AudioChannelBase, MicrophoneIdIsBounded) {
    auto ch = Fresh();
    std::string longId(1500, 'm');
    // Of the 1500 characters the first 1024 are kept, so byte 1023 is still text and not a
    // terminator.
    ch->SetMobileCurrentMicrophoneID(3, longId.c_str(), 1500);
    const AudioAgcOptimaParamProperty& o = ch->Share().agc_optimal_property;
    EXPECT_EQ(o.mic_type, 3u);
    EXPECT_EQ(o.mic_id[1023], 'm') << "1024 bytes are taken";
    EXPECT_EQ(o.mic_id_set, 1);
    EXPECT_EQ(o.config_changed, 1);

    // A shorter id replaces the whole text and never reads past its end.
    char shortId[8] = "abc";
    // The stated length of 1000 is far beyond the 8-byte array, so the copy has to end at the
    // terminator. The zero at index 1023 shows that the rest of the earlier long id is gone.
    ch->SetMobileCurrentMicrophoneID(1, shortId, 1000);
    EXPECT_STREQ(o.mic_id, "abc");
    EXPECT_EQ(o.mic_id[1023], '\0');

    // A null id makes the whole call void: the type stays 1 instead of becoming 9.
    ch->SetMobileCurrentMicrophoneID(9, nullptr, 4);
    EXPECT_EQ(o.mic_type, 1u);
}

// config_set works as a gate. A stored configuration raises it, and further ones are ignored until
// it is cleared, so one that is waiting to be applied is not overwritten.
TEST(AudioChannelBase, OptimalConfigTakenOnceUntilApplied) {
    auto ch = Fresh();
    ch->TakeConfigChange();
    UlmarinOptimalConfig_LocalAudioAgc cfg{};
    std::memset(cfg.data, 'x', sizeof cfg.data);
    cfg.length = 1024;
    ch->SetAgcOptimalParamConfig(&cfg);
    EXPECT_FALSE(ch->ConfigChanged()) << "a length of 1024 is refused";

    // Ten bytes are accepted, and index 9 is the last of them. The limit applies to the length
    // field, not to the content, which is the same in both calls.
    cfg.length = 10;
    ch->SetAgcOptimalParamConfig(&cfg);
    AudioAgcOptimaParamProperty& o = ch->Share().agc_optimal_property;
    EXPECT_EQ(o.config_length, 10u);
    EXPECT_EQ(o.config[9], 'x');
    EXPECT_TRUE(IsMarkRaised(o.config_set));
    EXPECT_TRUE(ch->TakeConfigChange());

    cfg.length = 20;
    ch->SetAgcOptimalParamConfig(&cfg);
    EXPECT_EQ(o.config_length, 10u) << "a second configuration waits until the first is applied";
    // An ignored configuration must not raise the channel-wide mark either, or the channel would
    // reconfigure for nothing.
    EXPECT_FALSE(ch->ConfigChanged());

    ClearMark(o.config_set);  // what the channel's ConfigProcessing does
    ch->SetAgcOptimalParamConfig(&cfg);
    EXPECT_EQ(o.config_length, 20u);
}

TEST(AudioChannelBase, SharingBufferStartedOnModeChangeAndStoppedByStop) {
    auto ch = Fresh();
    ASSERT_EQ(ch->Init(), 0u);
    // Initialized but not yet started, so the transit refuses the stop.
    ASSERT_EQ(ch->Stop(), TAV_E_WRONG_STATE);
    ASSERT_EQ(ch->Start(), 0u);
    ASSERT_EQ(ch->Stop(), 0u) << "no started buffer: Stop only raises the mark";
    EXPECT_TRUE(ch->ConfigChanged());
    ASSERT_EQ(ch->Start(), 0u);

    CountingReferenceBuffer buf;
    ch->SetSharingSettings(&buf, 2, 1);
    // The setter only stores the wish; the buffer is started in this step, which also updates the
    // applied modes and remembers which buffer was started.
    ch->ConfigProcessing();
    EXPECT_EQ(buf.starts, 1);
    EXPECT_EQ(ch->AppliedSharingMode(), 2u);
    EXPECT_EQ(ch->AppliedTransportMode(), 1u);
    EXPECT_EQ(ch->AppliedSharingBuffer(), &buf);
    EXPECT_EQ(ch->StartedReferenceBuffer(), &buf);

    ch->ConfigProcessing();
    EXPECT_EQ(buf.starts, 1) << "the same mode is not applied again";

    // Stops the buffer the channel remembered as started, in contrast to the first Stop above,
    // which had none.
    ASSERT_EQ(ch->Stop(), 0u);
    EXPECT_EQ(buf.stops, 1);

    // A refused start is reported to the caller of the step.
    ch->SetSharingSettings(&buf, 1, 0);
    // Set by hand so that the buffer's Start returns 1, which must come back through
    // ApplySharingSettings into lastStart.
    buf.running = true;
    ch->ConfigProcessing();
    EXPECT_NE(ch->lastStart, 0u);
}
