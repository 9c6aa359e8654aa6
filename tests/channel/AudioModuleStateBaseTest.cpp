/*
 * Checks the table-driven state machine under the audio modules: a transit is granted when the
 * table has a row for the current state and the operation, and a refused one leaves the state as
 * it was. Two minimal subclasses turn each operation straight into its transit, so the result code
 * shows the table's decision alone. The tests run sequences of operations on fresh objects, then
 * compare result codes, end states and the trace line a refusal writes.
 */
#include "channel/AudioModuleStateBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/AudioChannelStateBase.h"
#include "channel/AudioProcessingStateBase.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"

using namespace ulmarin;

namespace {

// The smallest channel: each operation is only its transit.
class StateOnlyChannel : public AudioChannelStateBase {
public:
    // The text given to the transit reappears in the refusal trace, so the expected line for Start
    // further down depends on the spelling used in this class.
    uint32_t Init() override { return TransitInit("TestChannel::Init") ? 0 : TAV_E_WRONG_STATE; }
    uint32_t UnInit() override { return TransitUnInit("TestChannel::UnInit") ? 0 : TAV_E_WRONG_STATE; }
    uint32_t Start() override { return TransitStart("TestChannel::Start") ? 0 : TAV_E_WRONG_STATE; }
    uint32_t Stop() override { return TransitStop("TestChannel::Stop") ? 0 : TAV_E_WRONG_STATE; }
};

// The processing counterpart has just Init and UnInit, and its test takes it from Created through
// Inited to UnInited.
class StateOnlyProcessing : public AudioProcessingStateBase {
public:
    uint32_t Init() override { return TransitInit("TestProcessing::Init") ? 0 : TAV_E_WRONG_STATE; }
    uint32_t UnInit() override { return TransitUnInit("TestProcessing::UnInit") ? 0 : TAV_E_WRONG_STATE; }
};

enum Op { I, U, S, T };  // Init, UnInit, Start, sTop

// One operation with the exact code it must return, 0 if granted or TAV_E_WRONG_STATE if refused.
struct Step {
    Op op;
    uint32_t result;
};

uint32_t Apply(AudioChannelStateBase& c, Op op) {
    switch (op) {
        case I: return c.Init();
        case U: return c.UnInit();
        case S: return c.Start();
        case T: return c.Stop();
    }
    // The switch handles all four Op values; a value outside them would end here and read as
    // success.
    return 0;
}

// The steps run in order on one new channel. The end state is the one after the last step, so when
// that step is refused it equals the state before it: Init, Init ends in Inited.
struct ChannelCase {
    const char* name;
    std::vector<Step> steps;
    ModuleState end;
};

}  // namespace

TEST(AudioModuleStateBase, StateTextsAndOutOfRange) {
    const char* expected[] = {"kAudioModuleStateUnknown", "kAudioModuleStateCreated",  "kAudioModuleStateInited",
                              "kAudioModuleStateRunning", "kAudioModuleStateStopped",  "kAudioModuleStateUnInited",
                              "kAudioModuleStateDead"};
    // The numeric state is the index, so the expected texts must keep the order of the values 0 to
    // 6.
    for (uint32_t s = 0; s <= 6; ++s) EXPECT_STREQ(GetModuleStateText(s), expected[s]) << s;
    EXPECT_STREQ(GetModuleStateText(7), "WRONG-Module-State");
    EXPECT_STREQ(GetModuleStateText(0xFFFFFFFFu), "WRONG-Module-State");
}

TEST(AudioModuleStateBase, ChannelTableSequences) {
    const uint32_t W = TAV_E_WRONG_STATE;
    const ChannelCase cases[] = {
        {"start before init", {{S, W}}, kAudioModuleStateCreated},
        {"uninit before init", {{U, W}}, kAudioModuleStateCreated},
        {"init twice", {{I, 0}, {I, W}}, kAudioModuleStateInited},
        {"stop on inited", {{I, 0}, {T, W}}, kAudioModuleStateInited},
        {"start stop start", {{I, 0}, {S, 0}, {T, 0}, {S, 0}}, kAudioModuleStateRunning},
        {"uninit while running", {{I, 0}, {S, 0}, {U, W}}, kAudioModuleStateRunning},
        {"start twice", {{I, 0}, {S, 0}, {S, W}}, kAudioModuleStateRunning},
        {"stop then uninit", {{I, 0}, {S, 0}, {T, 0}, {U, 0}}, kAudioModuleStateUnInited},
        {"uninit from inited", {{I, 0}, {U, 0}}, kAudioModuleStateUnInited},
        {"nothing after uninit", {{I, 0}, {U, 0}, {I, W}, {S, W}, {T, W}, {U, W}}, kAudioModuleStateUnInited},
    };
    for (const ChannelCase& c : cases) {
        StateOnlyChannel ch;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(Apply(ch, c.steps[i].op), c.steps[i].result) << c.name << " step " << i;
        }
        EXPECT_EQ(ch.GetState(), c.end) << c.name;
        // Each query is compared in both directions, so a channel that ends in UnInited must
        // answer false to all three.
        EXPECT_EQ(ch.IsInited(), c.end == kAudioModuleStateInited) << c.name;
        EXPECT_EQ(ch.IsRunning(), c.end == kAudioModuleStateRunning) << c.name;
        EXPECT_EQ(ch.IsStopped(), c.end == kAudioModuleStateStopped) << c.name;
    }
}

TEST(AudioModuleStateBase, RefusalTracesOneWarningAndKeepsState) {
    CMrScopedTraceCapture cap(4);
    StateOnlyChannel ch;
    EXPECT_EQ(ch.Start(), TAV_E_WRONG_STATE);
    auto lines = cap.Sink().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    char addr[32];
    // The trace prints the address of the AudioModuleStateBase part, which need not equal that of
    // the whole object, hence the inner cast.
    snprintf(addr, sizeof addr, "%p", static_cast<const void*>(static_cast<AudioModuleStateBase*>(&ch)));
    std::string a = addr;
    // Some C libraries print %p with a 0x prefix and the trace text has none, so 0x7f10 is cut to
    // 7f10 before the comparison.
    if (a.rfind("0x", 0) == 0) a = a.substr(2);
    EXPECT_EQ(lines[0].text, "[AudioState]TestChannel::Start transit state error, current state = "
                             "[kAudioModuleStateCreated]., this=" + a);
    EXPECT_EQ(ch.GetState(), kAudioModuleStateCreated);

    // Drops the refusal line, so the count after Init covers the granted transit alone.
    cap.Sink().Clear();
    EXPECT_EQ(ch.Init(), 0u);
    EXPECT_EQ(cap.Sink().Lines().size(), 0u) << "a granted transit traces nothing";
}

TEST(AudioModuleStateBase, ProcessingTable) {
    StateOnlyProcessing p;
    EXPECT_EQ(p.UnInit(), TAV_E_WRONG_STATE);
    EXPECT_EQ(p.GetState(), kAudioModuleStateCreated);
    EXPECT_EQ(p.Init(), 0u);
    EXPECT_EQ(p.Init(), TAV_E_WRONG_STATE);
    EXPECT_EQ(p.UnInit(), 0u);
    EXPECT_EQ(p.GetState(), kAudioModuleStateUnInited);
    // UnInited is final: a module that has been shut down cannot be initialised again.
    EXPECT_EQ(p.Init(), TAV_E_WRONG_STATE);
}

TEST(AudioModuleStateBase, FirstMatchingRowWins) {
    // A table with two rows for the same (from, operation): the first decides.
    struct Dup : AudioModuleStateBase {
        Dup() {
            AddTransition(kAudioModuleStateCreated, kModuleOperationInit, kAudioModuleStateStopped);
            AddTransition(kAudioModuleStateCreated, kModuleOperationInit, kAudioModuleStateRunning);
        }
    } d;
    // True only says that some row matched. The state afterwards tells which one: Stopped comes
    // from the first row, Running would come from the second.
    EXPECT_TRUE(d.Transit("Dup::Init", d.GetState(), kModuleOperationInit));
    EXPECT_EQ(d.GetState(), kAudioModuleStateStopped);
}
