// The send-side quality record: the 2 s samples of a scripted capture period
// and the per-minute fields of a scripted minute, each compared byte for
// byte with a record whose expected fields are worked out here from the
// field rules.
#include <gtest/gtest.h>

#include "diagnostics/metrics/AudioMetrics.h"
#include "diagnostics/metrics/AudioMetricsTestSupport.h"
#include "moru/MrTrace.h"

using namespace metrics_test;

namespace {

// Positions within one 200-frame period, counted from 0, with both speech ends included. The
// difference nearEnd - farEnd is the delay that ends up in the packed byte.
struct PeriodScript {
    int nearEnd;      // last frame of the 20-frame near burst (word 0 = 0.1)
    int farEnd;       // last frame of the 20-frame far burst (word 7 = 0.05)
    int speechFrom;   // frames with the AEC speech byte set
    int speechTo;
};

// The end frame belongs to the burst: end 150 covers frames 131 to 150. An end below 19 cuts the
// burst short, so end 5 leaves frames 0 to 5.
bool InBurst(int i, int end) { return i <= end && i > end - 20; }

// One 200-frame capture period, with a noise-removal record every other frame.
void RunPeriod(CAudioMetrics& m, const PeriodScript& s) {
    for (int i = 0; i < 200; ++i) {
        UlmarinAEAECMetricsOnline aec;
        aec.near_power = InBurst(i, s.nearEnd) ? 0.1f : 0.0f;
        aec.delayed_far_power = InBurst(i, s.farEnd) ? 0.05f : 0.0f;
        aec.linear_out_power = 0.02f;
        aec.out_power = 0.004f;
        aec.online_flag_a = 1;
        aec.far_active = 1;
        aec.speech = (i >= s.speechFrom && i <= s.speechTo) ? 1 : 0;
        // Set on a single frame, so the sample can only show it if the period remembers it until
        // its end. The volume change at frame 5 works the same way.
        aec.online_figure_a = i == 10 ? 0.5f : 0.0f;
        ASSERT_TRUE(m.SetAudioAecOnlineMetrics(&aec));
        UlmarinAECaptureAGCMetricsOnline agc{};
        agc.dagc_output_power = 0.02f;
        agc.mic_volume = 40000;
        agc.speaker_volume = 65535;
        agc.volume_change_asked = i == 5 ? 1 : 0;
        ASSERT_TRUE(m.SetAudioCaptureAgcOnlineMetrics(&agc));
        // The odd frames carry a record, which makes 100 noise-removal records against 200 AEC
        // frames.
        if (i % 2 == 1) {
            UlmarinAEBNRMetricsOnline bnr{};
            bnr.frame_power = 0.005f;
            bnr.flags = 1;
            m.SetAudioBnrOnlineMetrics(&bnr);
        }
    }
}

}  // namespace

// One full period of 200 frames yields exactly one 2 s sample, written at index 0.
TEST(AudioMetricsSendRecord, PeriodSampleBytes) {
    CAudioMetrics m(48000);
    // The near burst covers frames 131 to 150 and the far burst 129 to 148. They overlap on 131 to
    // 148, which is where the 18 far frames come from.
    RunPeriod(m, {150, 148, 140, 150});
    _tagQIXAEAudioTXMQEDataMetrics tx;
    ASSERT_TRUE(m.GetAudioTXMQEDataMetrics(&tx));

    _tagQIXAEAudioTXMQEDataMetrics want;
    want.sample_count = 1;
    want.aec_near[0] = LevelByte(0.1);
    want.aec_linear[0] = LevelByte(0.02);
    want.aec_out[0] = LevelByte(0.004);
    want.aec_far[0] = LevelByte(18 * 0.05 / 20);  // 18 far-burst frames in the near peak window
    // byte-32 count 20, latch A (frame 10), byte-44 count 20, capture-AGC latch (frame 5);
    // 11 speech frames stay below 17.
    want.sample_flags[0] = 0x01 | 0x10 | 0x40 | 0x80;
    // mic 40000/65535 -> class 2, speaker 1.0 -> class 0, d = 150 - 148 = 2 -> 6.
    want.sample_packed[0] = 2 | (6 << 4);
    want.agc_peak[0] = LevelByte(0.02);
    // The mean over the frames with the speech byte set. The capture AGC output is 0.02 on each
    // frame, so it equals the peak.
    want.agc_flagged[0] = LevelByte(0.02);
    want.spare_level[0] = 255;
    want.bnr_peak[0] = LevelByte(0.005);
    want.bnr_byte = 1;
    // want began as a default record, so the comparison also proves that the sample slots after
    // index 0 were not touched.
    EXPECT_EQ(FirstDifference(tx, want), -1);
}

// Walks the delay nibble to both of its limits and shows what it gives when the near peak lies too
// close to the start of the period. The last case leaves the delay alone and shortens the speech
// to four frames, 140 to 143, too few for a flagged mean.
TEST(AudioMetricsSendRecord, PackedDelayAndFlaggedMeanCases) {
    struct Case {
        PeriodScript script;
        // The upper four bits of the packed byte; the lower ones hold the volume classes.
        uint8_t nibble;
        uint8_t flagged;
    } cases[] = {
        {{150, 148, 140, 150}, 6, LevelByte(0.02)},
        {{150, 160, 140, 150}, 0, LevelByte(0.02)},   // d = -10, below -3
        {{150, 130, 140, 150}, 15, LevelByte(0.02)},  // d = 20, 11 or more
        {{5, 3, 140, 150}, 15, LevelByte(0.02)},      // peak frame outside 11..196
        {{150, 148, 140, 143}, 6, 255},               // 4 flagged frames: mean 0
    };
    for (const Case& c : cases) {
        CAudioMetrics m(48000);
        RunPeriod(m, c.script);
        _tagQIXAEAudioTXMQEDataMetrics tx;
        m.GetAudioProcessDataMetrics(&tx);
        // Fatal on purpose: without a sample the entries at index 0 would be defaults and the
        // checks below would mislead.
        ASSERT_EQ(tx.sample_count, 1u);
        EXPECT_EQ(tx.sample_packed[0] >> 4, c.nibble) << c.script.nearEnd << "/" << c.script.farEnd;
        EXPECT_EQ(tx.agc_flagged[0], c.flagged) << c.script.speechTo;
    }
}

// The 33rd period finds the store full and is dropped. The read empties the store, so a later
// period is kept again.
TEST(AudioMetricsSendRecord, ThirtyTwoSamplesThenDroppedUntilRead) {
    CAudioMetrics m(48000);
    for (int p = 0; p < 33; ++p) RunPeriod(m, {150, 148, 140, 150});
    _tagQIXAEAudioTXMQEDataMetrics tx;
    m.GetAudioProcessDataMetrics(&tx);
    EXPECT_EQ(tx.sample_count, 32u);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(tx.aec_near[k], LevelByte(0.1)) << k;

    _tagQIXAEAudioTXMQEDataMetrics empty;
    m.GetAudioProcessDataMetrics(&empty);
    EXPECT_EQ(empty.sample_count, 0u);
    // A second read right after the first must give a plain default record, with none of the 32
    // samples left behind.
    EXPECT_EQ(FirstDifference(empty, _tagQIXAEAudioTXMQEDataMetrics()), -1);

    RunPeriod(m, {150, 148, 140, 150});
    _tagQIXAEAudioTXMQEDataMetrics again;
    m.GetAudioProcessDataMetrics(&again);
    EXPECT_EQ(again.sample_count, 1u);
}

namespace {

// At 10 ms a frame (480 samples at 48 kHz) this is one minute. Several expected fields follow from
// it, for example the speech time 6000 / 25 = 240 and the two talk halves of 3000 frames.
constexpr int kFrames = 6000;
constexpr float kProbability = 0.875f;  // exact in binary

// One scripted minute of every send-side per-frame record.
void RunMinute(CAudioMetrics& m) {
    UlmarinAEBeforeBNRPerMinMetricsOnline before;
    // Silent samples are enough: the expected narrow band powers come from the FixedNarrowBand
    // given to the store, not from this signal.
    int16_t pcm[480] = {};
    before.samples = pcm;
    before.sample_count = 480;
    before.sample_rate = 48000;
    ASSERT_TRUE(m.SetAudioBeforeBnrOnlinePerMinMetrics(&before));
    for (int i = 0; i < kFrames; ++i) {
        UlmarinAEAECMetricsOnline aec;
        aec.near_power = 0.01f;
        aec.linear_out_power = 0.005f;
        aec.out_power = 0.001f;
        aec.delayed_far_power = 0.02f;
        aec.far_active = 1;
        aec.canceller_type = 1;
        aec.echo_value = 7;
        aec.echo_mode = 3;
        aec.speech_probability = kProbability;
        aec.echo_delay = 12;
        aec.reference_fill = 2;
        aec.delay_confidence = 80;
        aec.causal_delay = 3;
        // Splits the minute into two equal halves so that the choice of talk state has to settle a
        // tie.
        aec.double_talk_state = i < kFrames / 2 ? 1 : 2;
        m.SetAudioAecOnlineMetrics(&aec);
        m.SetAudioAecOnlinePerMinMetrics(&aec);
        UlmarinAECaptureAGCMetricsOnline agc{};
        agc.dagc_output_power = 0.02f;
        // 300 frames are more than a byte can count, which exercises the limit of 255. The counts
        // of 100, 7 and 3 below stay under it.
        agc.optimal_in_use = i < 300 ? 1 : 0;
        agc.optimal_saved = i < 100 ? 1 : 0;
        agc.step_enlarged = i < 7 ? 1 : 0;
        agc.volume_drop = i < 3 ? 1 : 0;
        m.SetAudioCaptureAgcOnlineMetrics(&agc);
        UlmarinAEBeforeEncodeMetricsOnline enc{};
        enc.level = 0.0025f;  // -52 dB: the level-time window
        enc.pre_agc_power = 0.004f;
        enc.speech = 1;
        m.SetAudioBeforeEncodeOnlinePerMinMetrics(&enc);
        UlmarinAEBeforeCaptureDagcMetricsOnline dagc{};
        dagc.input_power = 0.006f;
        dagc.speech_flag = 1;
        dagc.target_level = 48.0f;
        m.SetAudioBeforeCaptureDagcOnlinePerMinMetrics(&dagc);
        UlmarinAEAfterEncodeMetricsOnline after{};
        after.flag2 = 1;
        after.value0 = 100;
        // Set on the first 1000 frames, unlike flag2, which is set throughout. The two counts in
        // the record, 6000 and 1000, can therefore not be mixed up.
        after.flag6 = i < 1000 ? 1 : 0;
        after.value4 = 50;
        after.value8 = 30;
        m.SetAudioAfterEncodeOnlinePerMinMetrics(&after);
        UlmarinAEBNRPerMinMetricsOnline nr{};
        nr.power_before = 0.004f;
        nr.power_after = 0.001f;
        nr.delay_frames = 2;
        nr.flag16 = 1;
        nr.flag17 = i < 10 ? 1 : 0;
        nr.bwe_active = 1;
        m.SetAudioBnrOnlinePerMinMetrics(&nr);
    }
    // Three of the ten calls pass 0, which the record reports as a share of 30 percent.
    for (int i = 0; i < 10; ++i) m.SetAudioSystemCaptureOnlinePerMinMetrics(i < 3 ? 0 : 1);
    for (int i = 0; i < 5; ++i) {
        UlmarinAEMultiMicMetricsOnline mic;
        mic.mode = 2;
        mic.level = 40;
        m.SetMultiMicOnlinePerMinMetrics(&mic);
    }
}

// A channel report whose pairs give the second number over the first: 2 / 4, 5 / 10 and 6 / 8. The
// third differs from the others because it depends on the noise-removal status as well.
QixAEChannelMetricsInfo SendReport() {
    QixAEChannelMetricsInfo r;
    r.encoder_buffer = 500;
    r.send_value = 9;
    r.send_flags = 0x11;
    r.send_peaks[0] = 1.5;
    r.send_peaks[1] = 2.5;
    r.send_peaks[2] = 3.5;
    const uint64_t pairs[6] = {4, 2, 10, 5, 8, 6};
    for (int i = 0; i < 6; ++i) r.send_pairs[i] = pairs[i];
    return r;
}

}  // namespace

// Sends a full scripted minute through the per-frame inputs and compares one complete read with a
// record built by hand. It then checks what the read restarts and what it keeps.
TEST(AudioMetricsSendRecord, ScriptedMinuteByteForByte) {
    // Declared before the store, which is given its address, so it is destroyed after the store.
    FixedNarrowBand nb(1e-4f, 1e-6f);
    CAudioMetrics m(48000, &nb);
    m.SetCaptureAnalogAGCEnableFlag(true);
    m.SetBypassWindowsAPOAllowListFlag(true);
    m.SetBypassWindowsAPOStatus(true, 3);
    m.SetAudioSPCMetrics(4, 5, true);
    QixAEChannelMetricsInfo report = SendReport();
    m.SetMetricsInfofromLocalChannel(&report);
    RunMinute(m);

    _tagQIXAEAudioTXMQEDataMetrics tx;
    ASSERT_TRUE(m.GetAudioTXMQEDataMetrics(&tx));

    _tagQIXAEAudioTXMQEDataMetrics w;
    w.encoder_buffer = 500;
    w.send_value = 9;
    w.send_flags = 0x11;
    w.send_peaks[0] = 1.5;
    w.send_peaks[1] = 2.5;
    w.send_peaks[2] = 3.5;
    w.send_ratio[0] = 2.0f / 4.0f;
    w.send_ratio[1] = 5.0f / 10.0f;
    w.send_ratio[2] = 6.0f / 8.0f;  // the kept noise-removal status is 0
    // 0.01 a frame over 6000 frames, so 60. A sum of that many floats drifts a little, which is
    // why it is compared with a tolerance below.
    w.bwe_sum = static_cast<float>(kFrames * 0.01);
    w.spc[0] = 4;
    w.spc[1] = 5;
    // 3000 single-talk (all state 1) and 3000 double-talk frames: the tie goes to double talk.
    w.talk_state = 2;
    w.near_level = LevelByte(0.01);
    w.out_level = LevelByte(0.001);
    w.far_level = LevelByte(0.02);
    w.echo_count = 7;
    // Event sums from the second frame on (mode 3 after mode 3); double-talk half.
    w.erle_out = ErleByte(10.0 * std::log10(0.01 / 0.001));
    // The near power is half the far power, about -3 dB. The linear output below is half the near
    // power, about +3 dB, so a swapped ratio would show in the sign.
    w.erl_far = ErlByte(10.0 * std::log10(0.01 / 0.02));
    w.erle_linear = ErleByte(10.0 * std::log10(0.01 / 0.005));
    w.stable_delay = 12;
    w.causal_delay = 3;
    w.canceller_type = 1;
    // Integer arithmetic from left to right: 10 * 12000 / 3000 = 40, plus 10 * 12 = 120, makes
    // 160. The 12000 is the reference fill of 2 summed over the minute.
    w.stable_figure = 10 * (2 * kFrames) / (kFrames / 2) + 10 * 12;
    w.aec_mode = 3;
    w.stable_confidence = 80;
    // bandwidth: none made before this minute's restart
    w.multi_channel_erl = -127;
    w.bypass_allow_list = 1;
    w.bypass_status = 1;
    w.bypass_mode = 3;
    w.multi_mic_mode = 2;
    w.multi_mic_level = 40;
    w.system_capture_share = 30;
    w.max_near_level = LevelByte(0.01, 1e-12);
    w.mean_near_level = LevelByte(0.01);
    w.max_encode_power = PowerByte(0.0025);
    w.agc_count26 = 7;
    w.agc_count27 = 3;
    w.speech_time = 240;  // 6000 / 25 limited
    w.encode_speech_level = LevelByte(0.0025);
    w.dagc_speech_power = PowerByte(0.006);
    w.encode_word1_power = PowerByte(0.004);
    w.encode_flag_power = PowerByte(0.0025);
    w.speech_probability = 87;
    w.level_time = 0;  // met when the 200-level ring first filled
    w.analog_agc = 1;
    w.bnr_count17 = 10;
    w.bnr_count18 = 0;
    w.bnr_count16 = kFrames;
    // Power kept over power removed: 0.001 / 0.003, about -4.8 dB.
    w.bnr_erl = ErlByte(10.0 * std::log10(0.001 / (0.004 - 0.001) + 1e-15));
    w.bnr_short_runs = 0;
    // Works out at about -40 dB here and -60 dB for the second band.
    w.narrow_band[0] = static_cast<float>(10.0 * std::log10(1e-4 + 1e-15));
    w.narrow_band[1] = static_cast<float>(10.0 * std::log10(1e-6 + 1e-15));
    w.after_encode[0] = 100;
    w.after_encode[1] = kFrames;
    w.after_encode[2] = 1000;
    w.after_encode[3] = 50;
    w.after_encode[4] = 50;
    w.after_encode[5] = 30;
    w.after_encode[6] = 30;
    w.agc_count24 = 255;  // 300 frames, limited
    w.agc_count25[0] = 100;
    w.dagc_target = 48.0f;

    // Floats are compared with a tolerance first, then set to the store's
    // values so the byte comparison covers everything else.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(tx.narrow_band[i], w.narrow_band[i], 1e-3);
        w.narrow_band[i] = tx.narrow_band[i];
    }
    EXPECT_NEAR(tx.bwe_sum, w.bwe_sum, 1e-3);
    w.bwe_sum = tx.bwe_sum;
    int diff = FirstDifference(tx, w);
    EXPECT_EQ(diff, -1) << "first differing offset " << diff;

    // The read restarted the minute: without new frames nothing is reported twice.
    _tagQIXAEAudioTXMQEDataMetrics again;
    // With no AEC frame since the last read there is no minute to report, so the call returns
    // false.
    EXPECT_FALSE(m.GetAudioProcessDataPerMinMetrics(&again));
    UlmarinAEAECMetricsOnline aec;
    aec.double_talk_state = 2;
    // A single AEC frame is enough to make the next read succeed, which gives a view of the
    // restarted figures.
    m.SetAudioAecOnlinePerMinMetrics(&aec);
    ASSERT_TRUE(m.GetAudioProcessDataPerMinMetrics(&again));
    EXPECT_EQ(again.speech_time, 0);  // the encoder figures restarted too
    EXPECT_EQ(again.level_time, 240);  // reported once, then back to the limit
    EXPECT_EQ(again.agc_count24, 255);  // whole-call count
}

// The channel part of the record does not depend on AEC frames, so the full read still succeeds
// while the per-minute read returns false.
TEST(AudioMetricsSendRecord, MinuteWithoutAecFramesKeepsAccumulators) {
    CAudioMetrics m(48000);
    QixAEChannelMetricsInfo report = SendReport();
    m.SetMetricsInfofromLocalChannel(&report);
    UlmarinAEBeforeEncodeMetricsOnline enc{};
    enc.level = 0.0025f;
    m.SetAudioBeforeEncodeOnlinePerMinMetrics(&enc);

    _tagQIXAEAudioTXMQEDataMetrics tx;
    ASSERT_TRUE(m.GetAudioTXMQEDataMetrics(&tx));
    EXPECT_FALSE(m.GetAudioProcessDataPerMinMetrics(&tx));
    // Only offsets 0..59, 444 and 528 are written.
    _tagQIXAEAudioTXMQEDataMetrics w;
    // The first 60 bytes and the SPC pair are taken from the result itself, so the comparison says
    // nothing about them. It proves that the rest of the record kept its defaults.
    std::memcpy(static_cast<void*>(&w), &tx, 60);
    w.spc[0] = tx.spc[0];
    w.spc[1] = tx.spc[1];
    EXPECT_EQ(FirstDifference(tx, w), -1);
    // Makes up for the copied bytes by checking that the channel part really was filled from the
    // report.
    EXPECT_EQ(tx.encoder_buffer, 500u);

    // A send-channel restart clears offsets 0..59.
    QixAEChannelMetricsInfo restart;
    restart.restart = 1;
    // A report with the restart mark wipes what the earlier report left, so the next read returns
    // a full default record.
    m.SetMetricsInfofromLocalChannel(&restart);
    _tagQIXAEAudioTXMQEDataMetrics after;
    m.GetAudioTXMQEDataMetrics(&after);
    EXPECT_EQ(FirstDifference(after, _tagQIXAEAudioTXMQEDataMetrics()), -1);
    // Sets the encoder buffer figure directly, without a channel report, and it must be readable
    // through the call that does not restart anything.
    m.SetAudioTXEncoderBufferPacketMetrics(77);
    m.GetAudioInfoWithoutReset(&after);
    EXPECT_EQ(after.encoder_buffer, 77u);
}

TEST(AudioMetricsSendRecord, SpcPairAndNoiseRemovalStatus) {
    CAudioMetrics m(48000);
    _tagQIXAEAudioTXMQEDataMetrics tx;
    // A negative first value turns the whole pair down: both stay at -1, although 5 alone would be
    // acceptable.
    m.SetAudioSPCMetrics(-1, 5, true);
    m.GetAudioSPCMetrics(&tx);
    EXPECT_EQ(tx.spc[0], -1);
    EXPECT_EQ(tx.spc[1], -1);
    m.SetAudioSPCMetrics(3, 5, true);
    // With the last argument false the call changes nothing, so the pair 3 and 5 from the line
    // above survives.
    m.SetAudioSPCMetrics(7, 8, false);
    m.GetAudioSPCMetrics(&tx);
    EXPECT_EQ(tx.spc[0], 3);
    EXPECT_EQ(tx.spc[1], 5);

    // A non-zero kept noise-removal status leaves offset 56 at 0.
    QixAEChannelMetricsInfo r = SendReport();
    // The first non-zero status is held until it has been read, and a later one waits behind it.
    // That is why 2 is returned before 4 although 4 is the newer.
    r.noise_removal_status = 2;
    m.SetMetricsInfofromLocalChannel(&r);
    r.noise_removal_status = 4;
    m.SetMetricsInfofromLocalChannel(&r);
    _tagQIXAEAudioTXMQEDataMetrics rec;
    m.GetAudioTXMQEDataMetrics(&rec);
    EXPECT_EQ(rec.send_ratio[2], 0.0f);
    // The status affects only the third ratio; the second is still 5 / 10.
    EXPECT_FLOAT_EQ(rec.send_ratio[1], 0.5f);
    int status = 0;
    ASSERT_TRUE(m.GetMQEBNRStatus(status));
    EXPECT_EQ(status, 2);  // the kept one, then replaced by the latest
    m.GetMQEBNRStatus(status);
    EXPECT_EQ(status, 4);
}

// The full read runs the per-minute read inside, and that one writes the trace. No frames are fed,
// so the line appears even when there is no minute to report.
TEST(AudioMetricsSendRecord, CheckPointTraceOnlyFromMaskTwo) {
    CAudioMetrics m(48000);
    _tagQIXAEAudioTXMQEDataMetrics tx;
    // Ends right before the address, which differs from run to run.
    const std::string line = "[CheckPoint][Audio][SubmodulePointer]GetAudioProcessDataPerMinMetrics  [this=0x";
    {
        // Held in its own block so that this capture has ended before the one with mask 2 begins.
        CMrScopedTraceCapture cap(1);
        m.GetAudioTXMQEDataMetrics(&tx);
        EXPECT_FALSE(cap.Sink().Contains("GetAudioProcessDataPerMinMetrics"));
    }
    CMrScopedTraceCapture cap(2);
    m.GetAudioTXMQEDataMetrics(&tx);
    // Exactly one line per read, so a doubled trace fails as well as a missing one.
    EXPECT_EQ(cap.Sink().Count(line), 1u);
}
