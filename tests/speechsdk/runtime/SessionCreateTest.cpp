// Denoise session: creation, model selection, re-initialisation, the
// transmit-extension switch and destruction, on the recording model table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "SessionRecorder.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_pipeline.h"
#include "support/SdkAvx2FlagScope.h"

using session_test::SessionRecorder;

namespace {

// One row of the creation table: the rate, feature word and mode passed to Tessarine_Initialize,
// then what the new session must hold. The fields are filled by position, so a new field needs a
// value at the same place in each row.
struct CreateCase {
    int rate;
    // Written without bit 15; the loop adds 0x8000 before the call and masks it out again before
    // comparing with effective.
    uint32_t features;
    uint32_t mode;
    // The word the session keeps after its own rules. 0x834 becomes 0x837 because bit 2 brings in
    // bits 0 and 1, while 0x4000007 shrinks to 0x4000001 because bit 26 allows one small network
    // only.
    uint32_t effective;
    uint32_t mode_out;
    const char* small;  // "" for an empty slot
    // Compared only when the small slot is filled. 0x11 goes with a large network beside the small
    // one, 0x10 with a small one alone; bit 7 turns 0x10 into 0x30, and bits 7 and 24 together
    // into 0x32.
    uint32_t small_flags;
    const char* large;
    uint32_t network;
    // Each flag says whether an optional stage exists, except vad_large, which mirrors a number in
    // the session. render also picks which automatic-switching rule the loop expects.
    bool vad, vad_large, ftd, agc, ub, ub_model, txbwe, render;
    // Does not scale with the device rate: the lone se200 gives 80 at 8 kHz and at 48 kHz alike.
    // The transmit extension adds 80, so 159 becomes 239.
    uint32_t delay;
};

// Maps a null slot to an empty string, so the table's "" matches an empty slot and a failure
// prints names instead of pointers.
std::string Name(nn_model* m) { return m != nullptr ? std::string(m->descriptor) : std::string(); }

TEST(SessionCreate, FeatureWordsRateAndModeChooseModelsAndSideStages) {
    const CreateCase cases[] = {
        // Send road with AVX2: both networks (bit 2 adds 0 and 1), the small one long-delay.
        {48000, 0x834, 0, 0x837, 0, "se200", 0x11, "se1300", 1, false, false, false, false, true, true, false, false, 159},
        {16000, 0x1, 0, 0x1, 0, "se200", 0x10, "", 1, false, false, false, false, false, false, false, false, 80},
        {16000, 0x2, 0, 0x2, 0, "", 0, "se1300", 2, false, false, false, false, false, false, false, false, 159},
        // Bit 26: one small network, the 100-size one in modes 0 and 2, no automatic switching.
        {16000, 0x4000007, 0, 0x4000001, 0, "se100", 0x10, "", 1, false, false, false, false, false, false, false, false, 180},
        {16000, 0x4000007, 1, 0x4000001, 1, "se200tmr", 0x10, "", 1, true, false, false, false, false, false, false, false, 80},
        {16000, 0x4000003, 2, 0x4000001, 2, "se100", 0x10, "", 1, true, false, false, false, false, false, false, false, 180},
        // Mode 1: TMR networks, VAD, far-talker state with bit 5.
        {16000, 0x23, 1, 0x23, 1, "se200tmr", 0x11, "se1300tmr", 1, true, false, true, false, false, false, false, false, 160},
        {16000, 0x3, 1, 0x3, 1, "se200tmr", 0x11, "se1300tmr", 1, true, false, false, false, false, false, false, false, 160},
        {16000, 0x13, 2, 0x13, 2, "se200", 0x11, "se1300", 1, false, false, false, false, false, false, false, false, 159},
        // Upper bands: 32 kHz processor only; 44.1/48 kHz the network too unless bit 22; bit 13 none.
        {32000, 0x1, 0, 0x1, 0, "se200", 0x10, "", 1, false, false, false, false, true, false, false, false, 80},
        {44100, 0x1, 0, 0x1, 0, "se200", 0x10, "", 1, false, false, false, false, true, true, false, false, 80},
        {48000, 0x400001, 0, 0x400001, 0, "se200", 0x10, "", 1, false, false, false, false, true, false, false, false, 80},
        {48000, 0x2001, 0, 0x2001, 0, "se200", 0x10, "", 1, false, false, false, false, false, false, false, false, 80},
        {8000, 0x1, 0, 0x1, 0, "se200", 0x10, "", 1, false, false, false, false, false, false, false, false, 80},
        // Transmit extension adds 80 samples; bit 7 binds without fade-in (and delay-only with bit 24).
        {16000, 0x1000001, 0, 0x1000001, 0, "se200", 0x10, "", 1, false, false, false, false, false, false, true, false, 160},
        {16000, 0x81, 0, 0x81, 0, "se200", 0x30, "", 1, false, false, false, false, false, false, false, false, 80},
        {16000, 0x1000081, 0, 0x1000081, 0, "se200", 0x32, "", 1, false, false, false, false, false, false, true, false, 160},
        // The send road's word with the extension at 48 kHz: the bands wait 159 + 80 samples.
        {48000, 0x1000834, 0, 0x1000837, 0, "se200", 0x11, "se1300", 1, false, false, false, false, true, true, true, false, 239},
        // Render path: bit 17 always, mode 0, VAD, AGC, detector and music unless bits 4, 14, 16.
        {48000, 0x1001, 2, 0x21001, 0, "se200", 0x10, "", 1, true, false, false, true, true, true, false, true, 80},
        {16000, 0x1003, 0, 0x21003, 0, "se200", 0x10, "bwe200cls", 1, true, false, false, true, false, false, false, true, 80},
        {16000, 0x8001003, 0, 0x8021003, 0, "se200", 0x10, "parcls", 1, true, false, false, true, false, false, false, true, 80},
        {16000, 0x1005, 0, 0x21003, 0, "se200", 0x10, "bwe200cls", 1, true, false, false, true, false, false, false, true, 80},
        {16000, 0x4001007, 0, 0x4021001, 0, "se100", 0x10, "", 1, true, false, false, true, false, false, false, true, 180},
        {16000, 0x5011, 0, 0x25011, 0, "se200", 0x10, "", 1, false, false, false, false, false, false, false, true, 80},
        // The noise-removal wrapper: slot 1 only, the large VAD, mode 0, no upper bands.
        {48000, 0x2000802, 2, 0x2002801, 0, "bnr", 0x10, "", 1, true, true, false, false, false, false, false, false, 80},
    };
    for (const CreateCase& c : cases) {
        // A new recorder for each row, so the flags and the live count cannot carry over from the
        // row before.
        SessionRecorder rec;
        // Bit 15 asks for the portable kernels, which keeps this table from setting the
        // process-wide AVX2 flag that other tests read.
        se_session* s = Tessarine_Initialize(c.rate, c.features | 0x8000, c.mode);
        // The feature word prints in decimal: a failing 0x834 row shows as 2100.
        const std::string at = std::to_string(c.rate) + " " + std::to_string(c.features) + " " + std::to_string(c.mode);
        ASSERT_NE(s, nullptr) << at;
        EXPECT_EQ(s->features & ~0x8000u, c.effective) << at;
        EXPECT_EQ(Tessarine_Current_Mode(s), static_cast<int>(c.mode_out)) << at;
        EXPECT_EQ(Name(s->small), c.small) << at;
        // The row with only the large network has no small name to look up, so its flags are
        // skipped.
        if (s->small != nullptr) {
            EXPECT_EQ(rec.flags[c.small], c.small_flags) << at;
        }
        EXPECT_EQ(Name(s->large), c.large) << at;
        EXPECT_EQ(s->network, c.network) << at;
        // active aliases one of the two slots and is not a third network; only row 0x2 starts on
        // the large one.
        EXPECT_EQ(s->active, c.network == 1 ? s->small : s->large) << at;
        EXPECT_EQ(s->vad != nullptr, c.vad) << at;
        EXPECT_EQ(s->vad_large != 0, c.vad_large) << at;
        EXPECT_EQ(s->ftd != nullptr, c.ftd) << at;
        EXPECT_EQ(s->agc != nullptr, c.agc) << at;
        EXPECT_EQ(s->upper_band != nullptr, c.ub) << at;
        EXPECT_EQ(s->upper_band_model != nullptr, c.ub_model) << at;
        // Depends on the rate alone: 48 kHz with bit 13 has no upper-band processor but still gets
        // its band frame pointer.
        EXPECT_EQ(s->band1_frame != nullptr, c.rate >= 32000) << at;
        EXPECT_EQ(s->txbwe != nullptr, c.txbwe) << at;
        EXPECT_EQ(s->analysis != nullptr, c.render) << at;
        EXPECT_EQ(s->detector != nullptr, c.render && (c.features & 0x10000) == 0) << at;
        EXPECT_EQ(s->music != nullptr, c.render && (c.features & 0x10000) == 0) << at;
        EXPECT_EQ(s->delay, c.delay) << at;
        EXPECT_EQ(s->ten_ms, (c.features & 0x800) != 0 ? 1u : 0u) << at;
        // Bit 5 is read from the effective word, and lowers the starting value from 30 to -10.
        EXPECT_EQ(s->speech_snr, (c.effective & 0x20) != 0 ? -10.0f : 30.0f) << at;
        EXPECT_EQ(s->pipeline->in_gain, 1.0f) << at;
        EXPECT_EQ(s->energy_scale, 1.0f) << at;
        EXPECT_EQ(s->reported, 3u) << at;
        // Tests the given word, since the render path removes bit 2 from the kept one: 0x1005 is
        // stored as 0x21003 yet switches automatically. Bit 26 cancels it: 0x4001007 masked with
        // 0x4000004 gives 0x4000004, not 4.
        const bool autoRender = c.render && (c.features & 0x4000004) == 4;
        EXPECT_EQ(s->render_auto, autoRender ? 4u : 0u) << at;
        EXPECT_EQ(s->request, autoRender ? 3u : 0u) << at;
        EXPECT_EQ(s->recommended, autoRender ? 3u : c.network) << at;
        // The capture side reads the effective word instead: 0x4000007 has lost bit 2 by then, so
        // it expects no switching, while 0x834 keeps the bit and expects 4.
        const bool autoCapture = !c.render && (c.effective & 4) != 0;
        EXPECT_EQ(s->auto_switch, autoCapture ? 4u : 0u) << at;
        // load is a double that starts from a float constant. Writing plain 0.4 here would fail,
        // because 0.4f widened is about 0.400000006, far beyond the few units in the last place
        // the macro allows.
        EXPECT_DOUBLE_EQ(s->load, autoCapture ? static_cast<double>(0.4f) : 0.0) << at;
        if (c.agc) {
            EXPECT_EQ(s->agc->mode, 1) << at;  // created switched off
        }
        Tessarine_Destroy(s);
        // Must follow the destroy call: zero here means each recorded model the session created
        // was released.
        EXPECT_EQ(rec.live, 0) << at;
    }
}

TEST(SessionCreate, ModeGainsHighPassAndPipelineBandPositions) {
    SessionRecorder rec;
    // Mode 1 with bits 4 and 10 set. The two gains are reciprocal, 1 / 1.78 = 0.5617977, so the
    // level lowered at the input is restored at the output; the mode 1 rows of the creation table
    // lack both bits and expect an input gain of 1.
    se_session* s = Tessarine_Initialize(16000, 0x8413, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->pipeline->in_gain, 0.5617977f);
    EXPECT_FLOAT_EQ(s->pipeline->out_gain, 1.78f);
    Tessarine_Destroy(s);
    // At 48 kHz the expected coefficient is 1 - 816.81 / 48000 = 0.98298; computed from 16 kHz it
    // would be 0.94895, so the check tells the two rates apart.
    s = Tessarine_Initialize(48000, 0x8013, 2);
    ASSERT_NE(s, nullptr);
    // The coefficient uses the device rate.
    EXPECT_FLOAT_EQ(s->hpf.a, static_cast<float>(1.0 - 2.0 * M_PI * 130.0 / 48000.0));
    // The frame pointers are views of the last 320 samples of the pipeline's band buffers, so they
    // own nothing and are valid only as long as the pipeline is.
    EXPECT_EQ(s->band1_frame, s->pipeline->band1 + s->pipeline->band1_len - 320);
    EXPECT_EQ(s->band2_frame, s->pipeline->band2 + s->pipeline->band2_len - 320);
    Tessarine_Destroy(s);
}

TEST(SessionCreate, RefusedRatesAndEveryFailedStepFreeEverything) {
    SessionRecorder rec;
    // 24000 and 96000 are refused although they divide evenly into or by 48000: the rates the
    // creation table accepts are 8000, 16000, 32000, 44100 and 48000.
    for (int rate : {0, 11025, 22050, 24000, 96000, -48000}) EXPECT_EQ(Tessarine_Initialize(rate, 0x8001, 0), nullptr);
    // Capture modes other than 0, 1 and 2 (found by fuzzing: mode 10 was kept and reported).
    for (uint32_t mode : {3u, 10u, 0xFFFFFFFFu}) EXPECT_EQ(Tessarine_Initialize(16000, 0x8001, mode), nullptr) << mode;
    EXPECT_EQ(rec.live, 0);
    // The render path takes mode 0 whatever it is given.
    se_session* render = Tessarine_Initialize(16000, 0x9001, 10);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(Tessarine_Current_Mode(render), 0);
    Tessarine_Destroy(render);
    // what names the recorded model whose creation is made to fail; the other fields must describe
    // a session that really creates it, or the call would succeed.
    struct FailCase {
        const char* what;
        int rate;
        uint32_t features;
        uint32_t mode;
    };
    // Each row carries the bits that reach its step: se1300tmr needs bit 1 and mode 1, se50hf a 48
    // kHz device, txbwe bit 24, analysis the render bit 12, and bnr bit 25.
    const FailCase cases[] = {
        {"se200", 16000, 0x8003, 0},      {"se1300", 16000, 0x8003, 0},   {"se200tmr", 16000, 0x8001, 1},
        {"se1300tmr", 16000, 0x8003, 1}, {"se50hf", 48000, 0x8001, 0},   {"vad", 16000, 0x8001, 2},
        {"txbwe", 16000, 0x1008001, 0},  {"analysis", 16000, 0x9001, 0}, {"detector", 16000, 0x9001, 0},
        {"music", 16000, 0x9001, 0},     {"bnr", 16000, 0x2008000, 0},   {"se100", 16000, 0x4009001, 0},
    };
    for (const FailCase& c : cases) {
        rec.fail[c.what] = 1;
        EXPECT_EQ(Tessarine_Initialize(c.rate, c.features, c.mode), nullptr) << c.what;
        // Checked inside the loop, so a leak is blamed on the step that failed and not on a later
        // row.
        EXPECT_EQ(rec.live, 0) << c.what;
        // Without this the earlier failures would stay armed and a later row could stop at the
        // wrong step.
        rec.fail.clear();
    }
    // No network for the active slot.
    EXPECT_EQ(Tessarine_Initialize(16000, 0x8000, 0), nullptr);
    // Allocation failures: the record itself.
    se_session_set_allocator_for_test([](size_t, size_t) -> void* { return nullptr; }, nullptr);
    EXPECT_EQ(Tessarine_Initialize(16000, 0x8001, 0), nullptr);
    // The allocator hook is not tied to a session, so leaving it set would make later creations in
    // the process fail too.
    se_session_set_allocator_for_test(nullptr, nullptr);
    EXPECT_EQ(rec.live, 0);
}

TEST(SessionCreate, PortableFlagLeavesTheProcessFlagAlone) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    SessionRecorder rec;
    se_clear_avx2_for_test();
    Tessarine_Destroy(Tessarine_Initialize(16000, 0x8001, 0));
    // Has to be read before the next creation, which omits bit 15 and may set the flag.
    EXPECT_EQ(se_use_avx2(), 0);
    Tessarine_Destroy(Tessarine_Initialize(16000, 0x1, 0));
    // Set, and a later portable session does not clear it.
    const int32_t wide = se_use_avx2();
    // On a processor without AVX2 and FMA wide is 0 and the comparison still holds, so this test
    // needs no skip.
    Tessarine_Destroy(Tessarine_Initialize(16000, 0x8001, 0));
    EXPECT_EQ(se_use_avx2(), wide);
    se_clear_avx2_for_test();
}

TEST(SessionCreate, PortableBitKeepsEveryModelPortableAfterTheFlagIsSet) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    // Without a second kernel form the inequality asserted below could not hold.
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA: every form is portable";
    se_clear_avx2_for_test();
    // The portable forms, taken while the flag is clear.
    se_session* ref = Tessarine_Initialize(48000, 0x8003, 0);
    // A separate reference for the 100-size network, which the rebuild at the end of this test
    // switches to.
    se_session* ref100 = Tessarine_Initialize(48000, 0x4008001, 0);
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(ref100, nullptr);
    se_session* wide = Tessarine_Initialize(48000, 0x3, 0);  // sets the flag
    ASSERT_NE(wide, nullptr);
    // Guards the test itself: if the wide and portable forms were the same function, the
    // equalities that follow would prove nothing.
    ASSERT_NE(wide->small->process, ref->small->process);
    // Created while the process flag is set, so only its own bit 15 can keep it portable.
    se_session* p = Tessarine_Initialize(48000, 0x8003, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->small->process, ref->small->process);
    EXPECT_EQ(p->large->process, ref->large->process);
    EXPECT_EQ(p->pipeline->down, ref->pipeline->down);
    // The switch's reset on the audio thread and a rebuild stay portable.
    Tessarine_SelectQuality(p, 2);
    float block[960] = {};
    // The quality call only leaves a request; this block carries out the switch and resets the
    // large network, the moment at which a wide kernel could slip in.
    Tessarine_Process_Block_FP(p, block, block);
    EXPECT_EQ(p->large->process, ref->large->process);
    // The returned pointer replaces p, because a failed rebuild frees the session and returns
    // null.
    p = Tessarine_ReInitializeModeEx(p, 0, 0x4008001);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->small->process, ref100->small->process);
    for (se_session* s : {ref, ref100, wide, p}) Tessarine_Destroy(s);
    se_clear_avx2_for_test();
}

// One rebuild: a session is created with the first rate, features and mode, then re-initialised
// with new_mode and new_features. Unlike in CreateCase, the words here include bit 15 and are
// compared unmasked.
struct ReinitCase {
    const char* what;
    int rate;
    uint32_t features, mode;  // creation
    uint32_t new_mode, new_features;
    uint32_t effective;
    const char* small;
    const char* large;
    uint32_t network;
    int creates;  // network constructors called by the re-initialisation
    bool vad, ftd;
    // Compared only in rows that re-create a network; the row that changes bit 2 alone is checked
    // against the value before the call.
    uint32_t auto_switch;
    uint32_t delay;
};

TEST(SessionReinit, ModesAndFeatureBitsRebuildWhatTheyMust) {
    // The new word is not copied whole. Given 0x1001, a session holding 0x8001 keeps 0x8001: bit
    // 12 is ignored and bit 15 stays. Given 0x4008807, bit 26 is taken and bits 1 and 2 fall away,
    // leaving 0x4008801, one se100 and a delay of 180.
    const ReinitCase cases[] = {
        {"modes 0 and 2 keep the networks", 16000, 0x8023, 0, 2, 0x8023, 0x8023, "se200", "se1300", 1, 0, true, false, 0, 159},
        {"mode 2 back to 0 drops the VAD", 16000, 0x8023, 2, 0, 0x8023, 0x8023, "se200", "se1300", 1, 0, false, false, 0, 159},
        {"entering mode 1 re-creates both slots", 16000, 0x8023, 0, 1, 0x8023, 0x8023, "se200tmr", "se1300tmr", 1, 2, true, true, 0, 160},
        {"leaving mode 1", 16000, 0x8023, 1, 0, 0x8023, 0x8023, "se200", "se1300", 1, 2, false, false, 0, 159},
        {"only bit 2 returns at once", 16000, 0x8003, 0, 0, 0x8007, 0x8007, "se200", "se1300", 1, 0, false, false, 0, 159},
        {"bit 26 on: the 100-size network alone", 16000, 0x8807, 0, 0, 0x4008807, 0x4008801, "se100", "", 1, 1, false, false, 0, 180},
        {"bit 26 off again", 16000, 0x4008807, 0, 0, 0x8807, 0x8807, "se200", "se1300", 1, 2, false, false, 4, 159},
        {"other bits are not taken", 16000, 0x8001, 0, 0, 0x1001, 0x8001, "se200", "", 1, 0, false, false, 0, 80},
        {"render keeps its mode", 16000, 0x9001, 0, 1, 0x9001, 0x29001, "se200", "", 1, 0, true, false, 0, 80},
        {"wrapper keeps its model", 16000, 0x2008000, 0, 1, 0x4000000, 0x600a000, "bnr", "", 1, 0, true, false, 0, 80},
    };
    for (const ReinitCase& c : cases) {
        SessionRecorder rec;
        se_session* s = Tessarine_Initialize(c.rate, c.features, c.mode);
        ASSERT_NE(s, nullptr) << c.what;
        // A session created with 0x8003 has this at 0, and must still have 0 after bit 2 arrives:
        // that path stores 0x8007 and returns without starting automatic switching.
        const uint32_t autoBefore = s->auto_switch;
        // Drops the entries of the first creation, so the count below covers the rebuild alone.
        rec.Clear();
        s = Tessarine_ReInitializeModeEx(s, c.new_mode, c.new_features);
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->features, c.effective) << c.what;
        EXPECT_EQ(Name(s->small), c.small) << c.what;
        EXPECT_EQ(Name(s->large), c.large) << c.what;
        EXPECT_EQ(s->network, c.network) << c.what;
        int creates = 0;
        // Going from mode 0 to 1 or 2 also creates a VAD; it is left out because creates counts
        // networks only.
        for (const auto& l : rec.log) creates += l.find(".create") != std::string::npos && l.find("vad") == std::string::npos ? 1 : 0;
        EXPECT_EQ(creates, c.creates) << c.what;
        EXPECT_EQ(s->vad != nullptr, c.vad) << c.what;
        EXPECT_EQ(s->ftd != nullptr, c.ftd) << c.what;
        // The text search alone would also match the two "bit 26" rows; they re-create networks,
        // so the creates test sends them to the other branch. Renaming the row changes which check
        // it gets.
        if (c.creates == 0 && std::string(c.what).find("bit 2") != std::string::npos) {
            EXPECT_EQ(s->auto_switch, autoBefore) << c.what;
        } else if (c.creates > 0) {
            EXPECT_EQ(s->auto_switch, c.auto_switch) << c.what;
        }
        EXPECT_EQ(s->delay, c.delay) << c.what;
        if (c.creates > 0) {
            // Re-created networks bind without fade-in.
            EXPECT_EQ(s->active->fade_count, 0) << c.what;
        }
        Tessarine_Destroy(s);
        EXPECT_EQ(rec.live, 0) << c.what;
    }
}

TEST(SessionReinit, ActiveSlotLatencyAndFailures) {
    SessionRecorder rec;
    // The large network stays active across a rebuild.
    se_session* s = Tessarine_Initialize(16000, 0x8003, 0);
    ASSERT_NE(s, nullptr);
    Tessarine_SelectQuality(s, 2);
    int16_t block[320] = {};
    Tessarine_Process_Block(s, block, block);
    // Asserted, since the rest of this part means nothing unless the block has really moved the
    // session to the large network.
    ASSERT_EQ(s->active, s->large);
    s = Tessarine_ReInitializeMode(s, 1);
    ASSERT_NE(s, nullptr);
    // Mode 1 re-creates both slots, so the choice must survive as a slot: active has to point at
    // the new large network.
    EXPECT_EQ(s->active, s->large);
    EXPECT_EQ(s->network, 2u);
    // A fade source left over from the switch would point at a network the rebuild has destroyed.
    EXPECT_EQ(s->fade_from, nullptr);
    Tessarine_Destroy(s);

    // The latency after a rebuild follows the networks in use: 16 kHz,
    // 10 ms mode, se200 long-delay 159 -> se100 180.
    s = Tessarine_Initialize(16000, 0x8803, 0);
    ASSERT_NE(s, nullptr);
    // In this setup the latency is the session delay plus 320 samples: 479 here, and 500 once the
    // 100-size network raises the delay from 159 to 180.
    EXPECT_EQ(Tessarine_Get_Latency(s), 159 + 320);
    s = Tessarine_ReInitializeModeEx(s, 0, 0x4008803);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Tessarine_Get_Latency(s), 180 + 320);
    Tessarine_Destroy(s);

    // An unknown mode changes nothing: the session, its mode and networks stay.
    s = Tessarine_Initialize(16000, 0x8003, 2);
    ASSERT_NE(s, nullptr);
    const nn_model* small = s->small;
    for (uint32_t mode : {3u, 7u, 0xFFFFFFFFu}) {
        // Creation refuses such a mode with null; here the same pointer comes back and the caller
        // still owns a working session.
        EXPECT_EQ(Tessarine_ReInitializeMode(s, mode), s) << mode;
        EXPECT_EQ(Tessarine_Current_Mode(s), 2) << mode;
        EXPECT_EQ(s->small, small) << mode;
    }
    Tessarine_Destroy(s);

    // A failed rebuild ends the session.
    for (const char* what : {"se200tmr", "se1300tmr", "vad"}) {
        s = Tessarine_Initialize(16000, 0x8003, 0);
        ASSERT_NE(s, nullptr);
        // Armed only after the session exists, so the failure hits the rebuild. Mode 0 creates
        // none of the three, mode 1 needs them all.
        rec.fail[what] = 1;
        // s is dangling from here on and must not be destroyed; the live count of zero shows that
        // the failed call released everything.
        EXPECT_EQ(Tessarine_ReInitializeMode(s, 1), nullptr) << what;
        EXPECT_EQ(rec.live, 0) << what;
        rec.fail.clear();
    }
    EXPECT_EQ(Tessarine_ReInitializeMode(nullptr, 0), nullptr);
    EXPECT_EQ(Tessarine_ReInitializeModeEx(nullptr, 0, 1), nullptr);
}

TEST(SessionReinit, TransmitExtensionSwitchTakesTheLowByte) {
    SessionRecorder rec;
    se_session* s = Tessarine_Initialize(16000, 0x1008001, 0);
    ASSERT_NE(s, nullptr);
    // Only the low byte of the int is kept: 0x100 is nonzero but stores 0 and so switches off,
    // while 0x1ff and -1 both store 0xff.
    const struct {
        int on;
        uint8_t stored;
    } cases[] = {{1, 1}, {0, 0}, {0x100, 0}, {0x1ff, 0xff}, {-1, 0xff}};
    float block[320] = {};
    for (const auto& c : cases) {
        Tessarine_Enable_TxBwe(s, c.on);
        EXPECT_EQ(s->txbwe_enable, c.stored) << c.on;
        rec.Clear();
        Tessarine_Process_Block_FP(s, block, block);
        // The stage runs once per block even when switched off, and gets the stored byte as it is:
        // 0x1ff is logged as 255, not 1.
        EXPECT_EQ(rec.Count("txbwe.process 3 " + std::to_string(c.stored)), 1) << c.on;
    }
    Tessarine_Enable_TxBwe(nullptr, 1);
    Tessarine_Destroy(s);
    // With bit 26 it runs disabled.
    s = Tessarine_Initialize(16000, 0x5008001, 0);
    ASSERT_NE(s, nullptr);
    // The request to enable is made on purpose: the stage must still be called with 0 when bit 26
    // is set.
    Tessarine_Enable_TxBwe(s, 1);
    rec.Clear();
    Tessarine_Process_Block_FP(s, block, block);
    EXPECT_EQ(rec.Count("txbwe.process 3 0"), 1);
    Tessarine_Destroy(s);
}

TEST(SessionDestroy, FreesInOrderAndAcceptsNull) {
    SessionRecorder rec;
    Tessarine_Destroy(nullptr);
    se_session* s = Tessarine_Initialize(48000, 0x8023, 1);
    ASSERT_NE(s, nullptr);
    Tessarine_Enable_SNR(s);
    // Keeps only what destruction logs, so the comparison is exact: a missing, repeated or
    // misplaced release fails.
    rec.Clear();
    Tessarine_Destroy(s);
    // The far-talker state that bit 5 creates leaves no entry in the log, so only the recorded
    // models are listed, the large network before the small one.
    std::vector<std::string> want = {"vad.destroy", "se50hf.destroy", "se1300tmr.destroy", "se200tmr.destroy"};
    EXPECT_EQ(rec.log, want);
    // The upper-band processor holds at most 160 samples of delay, so the
    // transmit extension's order is shown at 16 kHz.
    s = Tessarine_Initialize(16000, 0x1008023, 1);
    ASSERT_NE(s, nullptr);
    rec.Clear();
    Tessarine_Destroy(s);
    // The transmit extension takes the place the upper-band network had: after the VAD and before
    // both denoisers.
    want = {"vad.destroy", "txbwe.destroy", "se1300tmr.destroy", "se200tmr.destroy"};
    EXPECT_EQ(rec.log, want);
    EXPECT_EQ(rec.live, 0);
}

}  // namespace
