// Control threads selecting a quality or a path while the encoder or render
// thread keeps re-creating the session must never reach a destroyed session.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "codecchannel/ReceiveSpeechEnhancement.h"
#include "codecchannel/SendNoiseRemoval.h"
#include "codecchannel/sdk/PlainRxSeHost.h"
#include "speechsdk/runtime/TessarineApiForTesting.h"

namespace {

// Each handle is the address of one byte in g_cells, and its index finds the session's state in
// g_state. Slots are handed out in rising order and not reused within a test, so a destroyed
// handle stays recognisable: a late call finds state 2 rather than a new live session at the same
// address.
constexpr int kSlots = 20000;
std::atomic<int> g_state[kSlots];  // 1 live, 2 destroyed
std::atomic<int> g_next{0};
std::atomic<int> g_faults{0};
char g_cells[kSlots];

int Slot(se_session* s) { return static_cast<int>(reinterpret_cast<char*>(s) - g_cells); }
// Null is answered without a fault, since a channel may have no session at that moment. A handle
// in a state other than 1 counts as a fault. The counter is atomic because the control thread and
// the test thread both come through here.
bool Live(se_session* s) {
    if (s == nullptr) return false;
    if (g_state[Slot(s)].load() != 1) {
        g_faults.fetch_add(1);
        return false;
    }
    return true;
}

// The slot is marked live before the handle is returned, so no caller can hold a handle that is
// not yet live. Once the slots run out it returns null like a failed creation, while g_next keeps
// growing: it counts attempts, not sessions.
se_session* Init(int, uint32_t, uint32_t) {
    const int i = g_next.fetch_add(1);
    if (i >= kSlots) return nullptr;
    g_state[i].store(1);
    return reinterpret_cast<se_session*>(&g_cells[i]);
}
// Destroying the same handle twice is a fault too, because Live sees state 2 the second time.
void Destroy(se_session* s) {
    if (Live(s)) g_state[Slot(s)].store(2);
}
void SelectQuality(se_session* s, int) { Live(s); }
int CurrentNetwork(se_session* s) { return Live(s) ? 1 : 0; }
void EnableTxBwe(se_session* s, int) { Live(s); }
void SelectAudioPath(se_session* s, int) { Live(s); }
void ProcessBlock(se_session* s, const int16_t*, int16_t*) { Live(s); }
// The handles are not real sessions: every other entry point the channels
// may call answers here too.
void ProcessBlockVad(se_session* s, const int16_t*, int16_t*, const float*) { Live(s); }
void ProcessBlockFP(se_session* s, const float*, float*) { Live(s); }
// Both re-initialisations keep the handle and its slot, so g_next grows through Init alone.
se_session* ReInit(se_session* s, uint32_t) { return Live(s) ? s : nullptr; }
se_session* ReInitEx(se_session* s, uint32_t, uint32_t) { return Live(s) ? s : nullptr; }
int AnswerInt(se_session* s) {
    Live(s);
    return 0;
}
uint32_t AnswerU32(se_session* s) {
    Live(s);
    return 0;
}
float AnswerFloat(se_session* s) {
    Live(s);
    return 0.0f;
}
double AnswerDouble(se_session* s) {
    Live(s);
    return 0.0;
}
void Touch(se_session* s) { Live(s); }

// The table above, installed for a test's lifetime.
class CountingSdk {
public:
    // Starts from the default table, so entries not replaced below keep their default. g_state is
    // not cleared: Init overwrites a slot when it hands it out again in the next test.
    CountingSdk() {
        g_next.store(0);
        g_faults.store(0);
        m_api = TessarineDefaultApi();
        m_api.Initialize = &Init;
        m_api.Destroy = &Destroy;
        m_api.SelectQuality = &SelectQuality;
        m_api.Current_Network = &CurrentNetwork;
        m_api.Enable_TxBwe = &EnableTxBwe;
        m_api.SelectAudioPath = &SelectAudioPath;
        m_api.Process_Block = &ProcessBlock;
        m_api.Process_Block_Vad = &ProcessBlockVad;
        m_api.Process_Block_FP = &ProcessBlockFP;
        m_api.ReInitializeMode = &ReInit;
        m_api.ReInitializeModeEx = &ReInitEx;
        m_api.Current_Mode = &AnswerInt;
        m_api.Current_Features = &AnswerU32;
        m_api.BypassState = &AnswerU32;
        m_api.Enable_SNR = &Touch;
        m_api.SNR = &AnswerDouble;
        m_api.Signal_Magnitude = &AnswerDouble;
        m_api.Frame_SNR = &AnswerFloat;
        m_api.Frame_SignalSq = &AnswerFloat;
        m_api.Frame_OutputSq = &AnswerFloat;
        m_api.Frame_NoiseSq = &AnswerFloat;
        m_api.FarTalker_Detection = &AnswerInt;
        m_api.Get_Latency = &AnswerInt;
        m_previous = SetTessarineApiForTesting(&m_api);
    }
    ~CountingSdk() { SetTessarineApiForTesting(m_previous); }

private:
    TessarineApi m_api;
    const TessarineApi* m_previous = nullptr;
};

using Host = csdk_test::PlainRxSeHost;

}  // namespace

TEST(SendNoiseRemovalThreads, QualityCallsNeverReachADestroyedSession) {
    CountingSdk sdk;
    {
        SendNoiseRemoval nr;
        nr.SetInlineBuildForTesting(true);  // every step rebuilds
        nr.SetAvx2ProbeForTesting([] { return false; });  // every selection calls the SDK
        nr.EnableBNR(true);
        nr.SetTxBweToggle(true);
        nr.SetTxBwePerfDisabled(false);
        // The first session exists before the control thread starts, so its calls have a target
        // from the beginning.
        nr.InitBNRInstance(10, false);
        std::atomic<bool> done{false};
        std::thread control([&] {
            int i = 0;
            while (!done.load()) nr.OnSPCStatusChanged(i++ & 1, 3);
        });
        // Each step rebuilds the session (with and without the extension).
        for (int i = 0; i < 4000; ++i) nr.UpdateTxBwe(i % 2 == 0 ? 8000 : 16000, 16000);
        // The thread uses nr by reference, so it must be joined before the inner scope destroys
        // nr. The scope also ends before sdk puts the previous table back.
        done.store(true);
        control.join();
    }
    // One creation before the loop and one for each of the 4000 steps give at least 4001. A
    // smaller number would mean that some steps did not rebuild and the race was exercised less.
    EXPECT_GT(g_next.load(), 4000);
    EXPECT_EQ(g_faults.load(), 0);
}

TEST(ReceiveSpeechEnhancementThreads, PathCallsNeverReachADestroyedSession) {
    CountingSdk sdk;
    {
        Host host;
        CQixAePlaybackUnderrunMonitor underrun;
        ReceiveSpeechEnhancement se(host, underrun);
        se.SetInlineBuildForTesting(true);  // every block rebuilds or frees
        se.SetRxCapabilityBNR(true);
        std::atomic<bool> done{false};
        std::thread control([&] {
            int i = 0;
            while (!done.load()) {
                // The two low bits of i walk through all four combinations of the switch and the
                // capability.
                se.EnableRxSpeechEnhancements((i & 1) != 0);
                se.SetRxCapabilityBWE((i & 2) != 0);
                ++i;
            }
        });
        int16_t block[480] = {};
        // A block without the capability frees the session; the next one
        // makes a new one.
        for (int i = 0; i < 4000; ++i) {
            if (i % 2 == 0) se.SetRxCapabilityBNR(true);
            se.ProcessRxSpeechEnhancements(block, 480);
            if (i % 2 == 0) se.SetRxCapabilityBNR(false);
        }
        done.store(true);
        control.join();
    }
    // The capability is on in 2000 of the 4000 steps. More than 1000 creation attempts are
    // required, so a run that hardly ever rebuilt cannot pass.
    EXPECT_GT(g_next.load(), 1000);
    EXPECT_EQ(g_faults.load(), 0);
}
