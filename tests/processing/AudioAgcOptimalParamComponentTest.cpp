/*
 * Checks how the optimal AGC values of a microphone are learnt, stored as text and found again. A
 * test fills a zeroed AudioDataShare, raises a microphone change and calls the component frame by
 * frame; the component derives a key from the identifier, looks it up in the saved text, and
 * averages gain, target and level until they have held still long enough to be written back. The
 * share carries the marks, states and text between calls, while the component keeps the key, the
 * averages and the stable-frame count, so the two are used as a pair. Expected texts are built
 * with the component's own MakeKey, which one test pins to a published SHA-1 value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "processing/AudioAgcOptimalParamComponent.h"
#include "support/AudioThreadHarness.h"

namespace {

using ulmarin::AudioAgcOptimalParamComponent;
using ulmarin::AudioDataShare;
using Opt = AudioAgcOptimalParamComponent;

struct Inputs {
    float vad = 0.9f;
    float gain = 6.0f;
    float target = -20.0f;
    float level = -30.0f;
    int aecState = 0;
    bool flag2 = false;
    bool adaption = true;
    bool bnr = false;
};

// Leaves agc_optimal_property untouched, so a test can call it again in mid-run to change an input
// without losing the text or the states. Of vad_result it sets the first element alone.
void SetLearningInputs(AudioDataShare& s, const Inputs& in) {
    s.vad_result[0] = in.vad;
    s.dagc_property.applied_gain = in.gain;
    s.aagc_property.target_volume_db = in.target;
    s.aagc_property.adaptive_level = in.level;
    s.dagc_property.bnr_agc_enable = in.bnr;
    s.aec_property.aec_state = in.aecState;
    s.dagc_v2_flag_2 = in.flag2;
    s.dagc_adaption_flag = in.adaption;
}

// The digital gain and AGC level in use.
void SetInUse(AudioDataShare& s, float gain, float level) {
    // The third value in use, optimal_analog_db, is not covered here; the stability test writes it
    // itself.
    s.agc_optimal_property.dagc_optimal_gain = gain;
    s.agc_optimal_property.optimal_min_out_level = level;
}


std::string KeyOf(const std::string& id) {
    // 32 hex digits, 4 hyphens and the terminator make 37.
    char k[37];
    // 55 bytes are the most that fit a single 64-byte SHA-1 block beside the padding byte and the
    // 8-byte length. The cap is applied here because this helper calls MakeKey directly.
    Opt::MakeKey(id.data(), std::min<size_t>(id.size(), 55), k);
    return k;
}

// With values such as ",1.0000,2.0000,3.0000;" (22 characters) an entry is 36 + 22 = 58 characters
// long, the shortest one with four decimals.
std::string Entry(const std::string& key, const char* values) { return key + values; }

void SetText(AudioDataShare& s, const std::string& text) {
    // Clearing the whole field first removes the tail of a longer earlier text. The stored length
    // below is the uncapped size of the argument, so texts here must stay under 1024 characters if
    // length and field are to agree.
    std::memset(s.agc_optimal_property.optimal_param_text, 0, sizeof s.agc_optimal_property.optimal_param_text);
    std::memcpy(s.agc_optimal_property.optimal_param_text, text.data(), std::min<size_t>(text.size(), 1024));
    s.agc_optimal_property.optimal_param_length = static_cast<uint32_t>(text.size());
}

std::string Text(const AudioDataShare& s) {
    const auto& p = s.agc_optimal_property;
    // The scan is bounded by the field because a full field holds no terminator. It ignores
    // optimal_param_length, which lets tests compare the stored length with the real one.
    return std::string(p.optimal_param_text, strnlen(p.optimal_param_text, sizeof p.optimal_param_text));
}

void ChangeMic(AudioDataShare& s, const std::string& id) {
    std::memset(s.agc_optimal_property.mic_device_id, 0, sizeof s.agc_optimal_property.mic_device_id);
    std::memcpy(s.agc_optimal_property.mic_device_id, id.data(), std::min<size_t>(id.size(), 1024));
    s.agc_optimal_property.mic_device_changed = 1;
    // No wait means that the next call handles the change. A test that wants a wait has to set
    // mic_wait_frames after calling this helper, or the value is overwritten.
    s.agc_optimal_property.mic_wait_frames = 0;
}

struct Fixture {
    AudioDataShare share;
    Opt opt;
    Fixture() { ulmarin::ZeroShare(share); }
    // Frames until a text is ready (save state 7), at most max.
    int RunUntilSaved(int max) {
        // The result counts from 1, so a positive value means saved and -1 means not within max.
        // The state is read after the frame: if kSaveReady is still standing from an earlier save,
        // the first frame can already report it.
        for (int i = 1; i <= max; ++i) {
            opt.Process(share);
            if (share.agc_optimal_property.optimal_save_state == Opt::kSaveReady) return i;
        }
        return -1;
    }
};

// Key: SHA-1 of the first 55 bytes, words h0..h3 as 8-4-4-4-12 upper hex.
// SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c ... (FIPS 180-4).
TEST(AudioAgcOptimalParamComponent, KeyOfIdentifier) {
    // The word 4706816a gives the second and third groups. ba3e2571 is split too: BA3E is the
    // fourth group, and 2571 followed by 7850C26C is the fifth.
    EXPECT_EQ(KeyOf("abc"), "A9993E36-4706-816A-BA3E-25717850C26C");
    const std::string base(55, 'm');
    // Both identifiers share their first 55 bytes and differ from byte 56 on, so the keys agree.
    // The next check changes byte 55 itself, the last one that counts.
    EXPECT_EQ(KeyOf(base + "first device tail"), KeyOf(base + "other"));
    EXPECT_NE(KeyOf(base.substr(0, 54) + "x"), KeyOf(base));

    // A 1024-byte identifier without a terminator: the key of its first 55
    // bytes, nothing read past the field.
    Fixture fx;
    std::memset(fx.share.agc_optimal_property.mic_device_id, 'm', 1024);
    EXPECT_EQ(fx.opt.GetMicrophoneDeviceUUID(fx.share.agc_optimal_property.mic_device_id), 0u);
    EXPECT_EQ(std::string(fx.opt.Key()), KeyOf(base));
    EXPECT_EQ(fx.opt.GetMicrophoneDeviceUUID(nullptr), TAV_E_OPERATION_FAILED);
    EXPECT_EQ(fx.opt.ConvertStringToUUID(nullptr, 3), TAV_E_OPERATION_FAILED);
}

TEST(AudioAgcOptimalParamComponent, MicrophoneChange) {
    const std::string entry = Entry(KeyOf("mic-A"), ",1.0000,2.0000,3.0000;");
    {
        SCOPED_TRACE("empty identifier");
        Fixture fx;
        fx.share.agc_optimal_property.mic_device_changed = 1;
        // The zeroed share has an empty identifier. The call fails but still takes the mark down,
        // so the failure is not repeated on later frames, and the save state stays at zero.
        EXPECT_EQ(fx.opt.CheckMicDeviceStatus(fx.share), TAV_E_OPERATION_FAILED);
        EXPECT_EQ(fx.share.agc_optimal_property.mic_device_changed, 0);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_save_state, 0u);
    }
    {
        SCOPED_TRACE("waits for the text, then looks up");
        Fixture fx;
        ChangeMic(fx.share, "mic-A");
        fx.share.agc_optimal_property.mic_wait_frames = 3;
        // The count goes 3, 2, 1 with a success code. The change mark has to stay up meanwhile,
        // since it is what brings the component back to finish the change.
        for (uint32_t left : {2u, 1u}) {
            EXPECT_EQ(fx.opt.CheckMicDeviceStatus(fx.share), 0u);
            EXPECT_EQ(fx.share.agc_optimal_property.mic_wait_frames, left);
            EXPECT_EQ(fx.share.agc_optimal_property.mic_device_changed, 1);
        }
        EXPECT_EQ(fx.opt.Key()[0], '\0');
        SetText(fx.share, entry);  // arrives while one wait frame is left
        // The third call takes the count to 0 and handles the change in the same frame: it derives
        // the key, clears the mark and starts learning. It does not search yet; the use state is
        // merely pending although the entry is already in the text.
        EXPECT_EQ(fx.opt.CheckMicDeviceStatus(fx.share), 0u);
        EXPECT_EQ(std::string(fx.opt.Key()), KeyOf("mic-A"));
        EXPECT_EQ(fx.share.agc_optimal_property.mic_wait_frames, 0u);
        EXPECT_EQ(fx.share.agc_optimal_property.mic_device_changed, 0);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_use_state, Opt::kUsePending);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_save_state, Opt::kSaveLearning);
    }
    {
        // A text shorter than one entry is not searched; the state of a
        // previous microphone ("found") does not survive the change.
        SCOPED_TRACE("short text");
        Fixture fx;
        // 57 characters are one below the 58 of a shortest entry. The key is present, yet the
        // result is "not found".
        SetText(fx.share, entry.substr(0, 57));
        fx.share.agc_optimal_property.optimal_use_state = Opt::kUseFound;
        fx.share.agc_optimal_property.optimal_analog_db = -12.0f;
        ChangeMic(fx.share, "mic-A");
        // Too short a text counts as success, while a text that was searched in vain returns
        // TAV_E_OPERATION_FAILED, as the look-up test shows.
        EXPECT_EQ(fx.opt.Process(fx.share), 0u);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_use_state, Opt::kUseNotFound);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_save_state, Opt::kSaveLearning);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_analog_db, 0.0f);
    }
}

// Look-up of the microphone's entry in saved texts, well-formed and not.
TEST(AudioAgcOptimalParamComponent, LookUp) {
    const std::string key = KeyOf("mic-A");
    const std::string other = KeyOf("mic-B");
    struct Case {
        const char* name;
        std::string text;
        uint32_t state;
        float gain, analog, level;  // expected when found
    };
    // The malformed entries are followed by an intact one for another microphone, which lifts the
    // text above the 58 characters needed for a search. With its third value missing, for example,
    // an entry has 36 + 16 = 52 characters; alone it would return 0 and its parsing would not be
    // tested.
    const Case cases[] = {
        {"only entry", key + ",12.5000,-30.2500,-40.0000;", Opt::kUseFound, 12.5f, -30.25f, -40.0f},
        {"among others", other + ",1.0000,2.0000,3.0000;" + key + ",3.0000,-8.0000,-9.5000;" + other,
         Opt::kUseFound, 3.0f, -8.0f, -9.5f},
        {"last entry without its ';'", other + ",1.0000,2.0000,3.0000;" + key + ",3.0000,-8.0000,-9.5000",
         Opt::kUseFound, 3.0f, -8.0f, -9.5f},
        {"not present", other + ",1.0000,2.0000,3.0000;" + other + ",1.0000,2.0000,3.0000;", Opt::kUseNotFound, 0, 0, 0},
        {"';' instead of ','", key + ",1.0000;2.0000;3.0000;" + other + ",1.0000,2.0000,3.0000;", Opt::kUseNotFound,
         0, 0, 0},
        {"third value missing", key + ",1.0000,2.0000,;" + other + ",1.0000,2.0000,3.0000;", Opt::kUseNotFound, 0, 0,
         0},
        {"not a number", key + ",abc,2.0000,3.0000;" + other + ",1.0000,2.0000,3.0000;", Opt::kUseNotFound, 0, 0, 0},
        {"nan", key + ",nan,2.0000,3.0000;" + other + ",1.0000,2.0000,3.0000;", Opt::kUseNotFound, 0, 0, 0},
        {"no comma after the key", key + "1.0000,2.0000,3.0000;" + other + ",1.0000,2.0000,3.0000;",
         Opt::kUseNotFound, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        SetText(fx.share, c.text);
        ChangeMic(fx.share, "mic-A");
        const uint32_t r = fx.opt.Process(fx.share);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_use_state, c.state);
        EXPECT_EQ(r, c.state == Opt::kUseFound ? 0u : TAV_E_OPERATION_FAILED);
        // The expected values of the other cases are placeholders, so the comparison stops here
        // for them.
        if (c.state != Opt::kUseFound) continue;
        const Opt::OptimalValues v = fx.opt.Published(fx.share);
        EXPECT_FLOAT_EQ(v.dagc_gain, c.gain);
        EXPECT_FLOAT_EQ(v.analog_db, c.analog);
        EXPECT_FLOAT_EQ(v.min_out_level, c.level);
        // Looked up once: later frames leave the state alone.
        EXPECT_EQ(fx.opt.Process(fx.share), 0u);
    }
}

// The stored length and the field's 1023 characters bound the search and the
// parse, whatever the buffer holds beyond them.
TEST(AudioAgcOptimalParamComponent, LookUpStaysInsideTheText) {
    const std::string key = KeyOf("mic-A");
    const std::string entry = key + ",1.0000,2.0000,-40.25";  // 57 characters, no ';'
    {
        SCOPED_TRACE("1024 bytes without a terminator");
        Fixture fx;
        auto& p = fx.share.agc_optimal_property;
        std::memset(p.optimal_param_text, 'x', sizeof p.optimal_param_text);
        // The entry starts at 1024 - 57 = 967, which puts its final '5' at index 1023. The text
        // ends at index 1022, so the parser has to stop after "-40.2".
        std::memcpy(p.optimal_param_text + 1024 - entry.size(), entry.data(), entry.size());
        // A stored length beyond the field must be cut to the field's own limit.
        p.optimal_param_length = 5000;
        ChangeMic(fx.share, "mic-A");
        EXPECT_EQ(fx.opt.Process(fx.share), 0u);
        // The last byte lies outside the text: the value reads as -40.2.
        EXPECT_FLOAT_EQ(fx.opt.Published(fx.share).min_out_level, -40.2f);
    }
    {
        SCOPED_TRACE("entry behind the stored length");
        Fixture fx;
        SetText(fx.share, std::string(60, 'x') + key + ",1.0000,2.0000,3.0000;");
        // Set after SetText, which stored 118. The key starts at 60, so 10 of its 36 characters
        // lie inside the 70, while the buffer holds the complete entry. A search that went by the
        // terminator would find it.
        fx.share.agc_optimal_property.optimal_param_length = 70;
        ChangeMic(fx.share, "mic-A");
        EXPECT_EQ(fx.opt.Process(fx.share), TAV_E_OPERATION_FAILED);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_use_state, Opt::kUseNotFound);
    }
}

// Averages: w = v - 0.7, fast weight 0.2 w, slow weight w / 15, from 1.0.
TEST(AudioAgcOptimalParamComponent, AveragesMoveOnlyOnCleanSpeech) {
    struct Case {
        const char* name;
        Inputs in;
        bool moves;
    };
    Inputs speech;
    Inputs quiet = speech;
    // The threshold itself does not count as speech: the weight v - 0.7 would be zero there.
    quiet.vad = 0.7f;
    Inputs echo = speech;
    echo.aecState = 1;
    Inputs flag2 = speech;
    flag2.flag2 = true;
    const Case cases[] = {
        {"speech", speech, true}, {"vad at 0.7", quiet, false}, {"echo", echo, false}, {"v2 flag", flag2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        SetLearningInputs(fx.share, c.in);
        fx.share.agc_optimal_property.optimal_save_state = Opt::kSaveLearning;
        // Called directly instead of through Process, so that exactly one update from the start
        // value 1.0 is measured. The learning state has to be set by hand for this, as no
        // microphone change has done it.
        fx.opt.CalculateAGCOptimalParam(fx.share);
        // For speech w = 0.2, f = 0.04 and s = 0.0133. The fast gain becomes 0.96 + 0.04 x 6 =
        // 1.2, the slow gain 1.0667, the fast analog value 0.16, the slow one 0.72 and the level
        // 0.5867.
        const double w = 0.9 - 0.7, f = 0.2 * w, s = w / 15.0;
        EXPECT_NEAR(fx.opt.FastDigital(), c.moves ? (1 - f) + f * 6.0 : 1.0, 1e-5);
        EXPECT_NEAR(fx.opt.SlowDigital(), c.moves ? (1 - s) + s * 6.0 : 1.0, 1e-5);
        EXPECT_NEAR(fx.opt.FastAnalog(), c.moves ? (1 - f) + f * -20.0 : 1.0, 1e-5);
        EXPECT_NEAR(fx.opt.SlowAnalog(), c.moves ? (1 - s) + s * -20.0 : 1.0, 1e-5);
        EXPECT_NEAR(fx.opt.Level(), c.moves ? (1 - s) + s * -30.0 : 1.0, 1e-5);
    }
}

// Constant AGC figures converge; the entry is written after exactly 1000
// stable frames, and one frame that breaks a condition restarts the count.
TEST(AudioAgcOptimalParamComponent, SavesAfterThousandStableFrames) {
    Fixture fx;
    Inputs in;
    SetLearningInputs(fx.share, in);
    ChangeMic(fx.share, "mic-A");
    int frames = 0;
    // The averages start at 1.0 and need some frames to reach the inputs before one counts as
    // stable. The loop stops on the first counted frame; the limit keeps it finite if none is
    // counted.
    while (fx.opt.StableFrames() == 0 && frames < 3000) {
        fx.opt.Process(fx.share);
        ++frames;
    }
    ASSERT_EQ(fx.opt.StableFrames(), 1);
    // 1 + 998 = 999 leaves the count one frame short of a save, the latest moment at which a
    // broken condition can still undo it.
    for (int i = 0; i < 998; ++i) fx.opt.Process(fx.share);
    EXPECT_EQ(fx.opt.StableFrames(), 999);
    in.adaption = false;
    SetLearningInputs(fx.share, in);
    fx.opt.Process(fx.share);
    EXPECT_EQ(fx.opt.StableFrames(), 0);
    EXPECT_EQ(Text(fx.share), "");
    in.adaption = true;
    SetLearningInputs(fx.share, in);
    // The averages are still converged, so counting resumes at once: 999 frames must not save, and
    // the next one must.
    for (int i = 0; i < 999; ++i) fx.opt.Process(fx.share);
    EXPECT_EQ(fx.share.agc_optimal_property.optimal_save_state, Opt::kSaveLearning);
    fx.opt.Process(fx.share);
    EXPECT_EQ(fx.share.agc_optimal_property.optimal_save_state, Opt::kSaveReady);
    // The averages converge on the inputs (to float resolution).
    const std::string text = Text(fx.share);
    ASSERT_EQ(text.size(), fx.share.agc_optimal_property.optimal_param_length);
    // 36 for the key, 7 for ",6.0000", 9 each for ",-20.0000" and ",-30.0000", and 1 for the ';'
    // make 62. The values therefore start at offset 37, behind the first comma.
    ASSERT_EQ(text.size(), 62u);
    EXPECT_EQ(text.substr(0, 37), KeyOf("mic-A") + ",");
    float g = 0, t = 0, l = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + 37, "%f,%f,%f;", &g, &t, &l), 3);
    EXPECT_NEAR(g, 6.0f, 1e-3f);
    EXPECT_NEAR(t, -20.0f, 1e-3f);
    EXPECT_NEAR(l, -30.0f, 1e-3f);
    EXPECT_EQ(text.back(), ';');
    EXPECT_EQ(fx.opt.StableFrames(), 0);
}

// Conditions a converged run must meet to be saved (3000 frames: a run that
// counts saves within them).
TEST(AudioAgcOptimalParamComponent, StabilityConditions) {
    // The in-use columns are what the learnt values are compared with: a run that has learnt
    // nothing new must not save. The columns maxDb and step matter to the cases with the analog
    // AGC on.
    struct Case {
        const char* name;
        Inputs in;
        bool aagc;
        float maxDb, step;
        float inUseGain, inUseAnalog, inUseLevel;
        bool saves;
    };
    Inputs base;
    Inputs noAdaption = base;
    noAdaption.adaption = false;
    Inputs bnr = base;
    bnr.bnr = true;
    Inputs high = base;
    // 15 lies above the 0 to 12 range in which the analog AGC's position does not matter. A save
    // then needs the analog target near the maximum: -20 is 0.5 from -20.5, within the step of 1,
    // but 15 away from -5.
    high.gain = 15.0f;
    Inputs low = base;
    // Below zero the target of -20 has to match the AGC level instead. It does here; lowOff moves
    // the level 10 dB away.
    low.gain = -3.0f;
    low.level = -20.0f;  // the analog target sits at the AGC level
    Inputs lowOff = low;
    lowOff.level = -30.0f;
    const Case cases[] = {
        {"plain", base, false, 0, 0, 0, 0, 0, true},
        {"digital AGC not settled", noAdaption, false, 0, 0, 0, 0, 0, false},
        {"noise-removal AGC", bnr, false, 0, 0, 0, 0, 0, false},
        {"already in use", base, false, 0, 0, 6.5f, -20.5f, -29.5f, false},
        {"one value new to the one in use", base, false, 0, 0, 6.5f, -20.5f, -28.0f, true},
        {"analog AGC, gain between 0 and 12", base, true, -5.0f, 1.0f, 0, 0, 0, true},
        {"analog AGC, high gain below the top", high, true, -5.0f, 1.0f, 0, 0, 0, false},
        {"analog AGC, high gain at the top", high, true, -20.5f, 1.0f, 0, 0, 0, true},
        {"analog AGC, negative gain at the level", low, true, -5.0f, 1.0f, 0, 0, 0, true},
        {"analog AGC, negative gain off the level", lowOff, true, -5.0f, 1.0f, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        SetLearningInputs(fx.share, c.in);
        ChangeMic(fx.share, "mic-A");
        // This frame has to come before SetInUse, because handling the change would wipe the
        // values written there. In the "already in use" case all three lie 0.5 from the learnt
        // ones and block the save; moving the level to 2.0 away is enough to allow it.
        fx.opt.Process(fx.share);  // key derived, values in use zeroed
        auto& a = fx.share.aagc_property;
        a.enable = c.aagc;
        a.max_volume_db = c.maxDb;
        a.volume_step_db = c.step;
        SetInUse(fx.share, c.inUseGain, c.inUseLevel);
        fx.share.agc_optimal_property.optimal_analog_db = c.inUseAnalog;
        EXPECT_EQ(fx.RunUntilSaved(3000) > 0, c.saves);
    }
}

// The entry a converged run writes: the key and the learnt averages
// (about 6, -20 and -30) as ",%.4f,%.4f,%.4f;".
std::string LearntEntry(const Opt& opt) {
    char values[64];
    // Printed from the averages themselves, since they approach 6, -20 and -30 only to float
    // resolution and a last decimal could differ from round numbers.
    std::snprintf(values, sizeof values, ",%.4f,%.4f,%.4f;", opt.SlowDigital(), opt.SlowAnalog(), opt.Level());
    EXPECT_NEAR(opt.SlowAnalog(), -20.0f, 1e-3f);
    return std::string(opt.Key()) + values;
}

// Text edits of a save, for a microphone whose learnt entry E has 62
// characters: insert, replace-and-move, eviction of the oldest entry from
// 959 characters on, and a save that does not fit.
TEST(AudioAgcOptimalParamComponent, SavedTextEdits) {
    const std::string key = KeyOf("mic-A");
    auto other = [](int i, const char* values) { return KeyOf("other-" + std::to_string(i)) + values; };
    const std::string o58 = ",1.0000,2.0000,3.0000;";  // with a key: 58 characters
    std::string many;  // 62 + 16 x 58 = 990 characters
    // This entry is first, hence the oldest, and with 26 characters of values it is 62 long,
    // unlike its 58-character followers. Evicting it must cut at its own ';', not at a common
    // entry length.
    many += other(100, ",-10.0000,-2.0000,-3.0000;");
    for (int i = 0; i < 16; ++i) many += other(i, o58.c_str());
    ASSERT_EQ(many.size(), 990u);
    auto fill = [&](size_t n) {  // entries of 58 plus one padded to reach n
        std::string t;
        int i = 0;
        while (t.size() + 58 <= n) t += other(i++, o58.c_str());
        // For 958 characters, 16 entries give 928, and 29 zeros with a ';' add the missing 30. The
        // padding ends like an entry but has no key.
        if (t.size() < n) t += std::string(n - t.size() - 1, '0') + ";";
        return t;
    };
    const std::string t958 = fill(958), t959 = fill(959);
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // without the learnt entry, which follows it
        bool saved;
    };
    const std::string a = other(1, o58.c_str()), b = other(2, o58.c_str());
    const std::string oldE = key + ",1.0000,2.0000,3.0000;";
    // The own entry is removed before the length is judged: 900 + 58 + 58 = 1016 characters shrink
    // to 958, so nothing is evicted. In the last case dropping "X;" would still leave 1000
    // characters, and 62 more exceed the field.
    const Case cases[] = {
        {"into an empty text", "", "", true},
        {"appended after others", a + b, a + b, true},
        {"known key replaced and moved to the end", a + oldE + b, a + b, true},
        {"990 characters lose the oldest entry", many, many.substr(62), true},
        {"958 characters keep all", t958, t958, true},
        {"959 characters lose the oldest entry", t959, t959.substr(58), true},
        {"own entry removed first, no eviction", fill(958 - 58) + oldE + a, fill(958 - 58) + a, true},
        {"too long to fit: text kept", "X;" + std::string(1000, '1'), "X;" + std::string(1000, '1'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        Inputs in;
        SetLearningInputs(fx.share, in);
        SetText(fx.share, c.text);
        // Where the text already holds the key, the look-up puts 1, 2 and 3 in use. These differ
        // clearly from the learnt values, so the run still saves.
        ChangeMic(fx.share, "mic-A");
        if (!c.saved) {
            // A save that does not fit must not report a ready text, nor leave the text half
            // edited with its oldest entry gone.
            EXPECT_EQ(fx.RunUntilSaved(3000), -1);
            EXPECT_EQ(Text(fx.share), c.expected);
            continue;
        }
        ASSERT_GT(fx.RunUntilSaved(3000), 0);
        const std::string E = LearntEntry(fx.opt);
        ASSERT_EQ(E.size(), 62u);
        EXPECT_EQ(Text(fx.share), c.expected + E);
        EXPECT_EQ(fx.share.agc_optimal_property.optimal_param_length, c.expected.size() + E.size());
    }
}

// After a save the same values are not saved again (they equal the last
// saved ones), and the microphone's identifier and the text never reach a
// trace in the clear.
TEST(AudioAgcOptimalParamComponent, NoResaveAndNoIdentifierInTraces) {
    const std::string id = "SecretMicrophone-0123";
    // 1.2345 occurs in this stored entry and nowhere else, so finding it in a trace would mean
    // that the text had been written out.
    const std::string other = KeyOf("mic-B") + ",1.2345,2.0000,3.0000;";
    Fixture fx;
    Inputs in;
    SetLearningInputs(fx.share, in);
    CMrScopedTraceCapture cap(4);
    SetText(fx.share, other);
    ChangeMic(fx.share, id);
    ASSERT_GT(fx.RunUntilSaved(3000), 0);
    // Puts the component back to learning; otherwise the leftover ready state could pass for a
    // second save.
    fx.share.agc_optimal_property.optimal_save_state = Opt::kSaveLearning;
    EXPECT_EQ(fx.RunUntilSaved(3000), -1);
    EXPECT_TRUE(cap.Sink().Contains("[AudioAgcOptimalParam component] GetMicrophoneDeviceUUID = " + KeyOf(id)));
    EXPECT_TRUE(cap.Sink().Contains("[AudioAgcOptimalParam component] GetAGCOptimalParamToSave data = "));
    EXPECT_FALSE(cap.Sink().Contains(id));
    EXPECT_FALSE(cap.Sink().Contains("1.2345"));
}

// The first frame runs outside the scope. The second microphone change is inside it, so key
// derivation, look-up, learning and the text edit all run under the harness's watch.
TEST(AudioAgcOptimalParamComponent, SteadyFramesAreRealTimeSafe) {
    Fixture fx;
    Inputs in;
    SetLearningInputs(fx.share, in);
    SetText(fx.share, KeyOf("mic-B") + ",1.0000,2.0000,3.0000;");
    ChangeMic(fx.share, "mic-A");
    fx.opt.Process(fx.share);  // warm-up
    qix_test::AudioThreadScope scope("optimal AGC parameters");
    // Includes a look-up, the learning frames and a save.
    ChangeMic(fx.share, "mic-A");
    EXPECT_GT(fx.RunUntilSaved(3000), 0);
}

}  // namespace
