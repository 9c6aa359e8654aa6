// A real-time call under live control: while the devices run on their own
// clocks, a control thread flips every engine switch of both engines every
// 10 ms and cycles the send road and the playback engine. Run under
// ThreadSanitizer (-DQIX_SANITIZE=thread) it shows any setter that races the
// I/O threads; in every build B must hear A again once the changes stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "CallInput.h"
#include "CallRunner.h"
#include "engine/IQixAudioEngine.h"

namespace {

// Both engines are addressed with this one id: the send road is stopped and started by it, and the
// three switches that take an id pass it too.
constexpr int kSendId = 20;

// One switch: how it is set and read back.
struct Switch {
    const char* name;
    // The control thread drops the returned int, so a setter that refuses a value does not end the
    // run; the checks rest on the audio and the counters.
    std::function<int(IQixAudioEngine&, bool)> set;
    // Called once per engine before the first flip; what it returns decides both the flip pattern
    // and the value put back at the end.
    std::function<bool(IQixAudioEngine&)> get;
};

// The lambdas capture nothing and take the engine as an argument, so one table serves both
// engines. A getter's local starts at false, which is the answer if the engine leaves it
// untouched. OpusVBR, FullbandVoip and MusicModeConfig return a constant instead of asking the
// engine, and that constant is what the restore sets. Table order is also the order of the calls
// in each round and in the restore.
std::vector<Switch> EngineSwitches() {
    return {
        {"EC", [](IQixAudioEngine& e, bool v) { return e.SetECStatus(v, QIX_EC_MODE_DEFAULT); },
         [](IQixAudioEngine& e) { bool v = false; QIX_ECmode m{}; e.GetECStatus(v, m); return v; }},
        {"NS", [](IQixAudioEngine& e, bool v) { return e.SetNSStatus(v, QIX_NS_LEVEL_DEFAULT); },
         [](IQixAudioEngine& e) { bool v = false; QIX_NSLevel l{}; e.GetNSStatus(v, l); return v; }},
        {"MusicMode", [](IQixAudioEngine& e, bool v) { return e.SetMusicModeStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetMusicModeStatus(v); return v; }},
        {"JointNLP", [](IQixAudioEngine& e, bool v) { return e.SetJointNLPStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetJointNLPStatus(v); return v; }},
        {"VornAEC", [](IQixAudioEngine& e, bool v) { return e.SetVornAECStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetVornAECStatus(v); return v; }},
        {"BNR", [](IQixAudioEngine& e, bool v) { return e.SetBNRStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetBNRStatus(v); return v; }},
        {"MuteDetection", [](IQixAudioEngine& e, bool v) { return e.SetMuteDetectionStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetMuteDetectionStatus(v); return v; }},
        {"DesktopST20", [](IQixAudioEngine& e, bool v) { return e.SetDesktopST20Status(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetDesktopST20Status(v); return v; }},
        {"MicAAGC", [](IQixAudioEngine& e, bool v) { return e.SetMicAGCStatus(v, QIX_AGC_MODE_ANALOG, QIXAE_DAGC_TYPE_STANDARD); },
         [](IQixAudioEngine& e) { bool v = false; e.GetMicAGCStatus(v, QIX_AGC_MODE_ANALOG, QIXAE_DAGC_TYPE_STANDARD); return v; }},
        {"MicDAGC", [](IQixAudioEngine& e, bool v) { return e.SetMicAGCStatus(v, QIX_AGC_MODE_DIGITAL, QIXAE_DAGC_TYPE_STANDARD); },
         [](IQixAudioEngine& e) { bool v = false; e.GetMicAGCStatus(v, QIX_AGC_MODE_DIGITAL, QIXAE_DAGC_TYPE_STANDARD); return v; }},
        {"MicNewAGC", [](IQixAudioEngine& e, bool v) { return e.SetMicAGCStatus(v, QIX_AGC_MODE_DIGITAL, QIXAE_DAGC_TYPE_NEW); },
         [](IQixAudioEngine& e) { bool v = false; e.GetMicAGCStatus(v, QIX_AGC_MODE_DIGITAL, QIXAE_DAGC_TYPE_NEW); return v; }},
        {"SpeakerDAGC", [](IQixAudioEngine& e, bool v) { return e.SetSpeakerAGCStatus(v, QIXAE_DAGC_TYPE_STANDARD); },
         [](IQixAudioEngine& e) { bool v = false; e.GetSpeakerAGCStatus(v, QIXAE_DAGC_TYPE_STANDARD); return v; }},
        {"SpeakerNewAGC", [](IQixAudioEngine& e, bool v) { return e.SetSpeakerAGCStatus(v, QIXAE_DAGC_TYPE_NEW); },
         [](IQixAudioEngine& e) { bool v = false; e.GetSpeakerAGCStatus(v, QIXAE_DAGC_TYPE_NEW); return v; }},
        {"HRTF", [](IQixAudioEngine& e, bool v) { return e.SetHRTFStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetHRTFStatus(v); return v; }},
        {"StereoTSM", [](IQixAudioEngine& e, bool v) { return e.SetStereoTSMStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetStereoTSMStatus(v); return v; }},
        {"PlaybackCNG", [](IQixAudioEngine& e, bool v) { return e.EnablePlaybackCNG(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetPlaybackCNG(v); return v; }},
        {"MeasureSNR", [](IQixAudioEngine& e, bool v) { return e.SetMeasureSNRStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetMeasureSNRStatus(v); return v; }},
        {"RxCallBNR", [](IQixAudioEngine& e, bool v) { return e.SetRxCallBNRStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetRxCallBNRStatus(v); return v; }},
        {"RxCapabilityBNR", [](IQixAudioEngine& e, bool v) { return e.SetRxCapabilityBNRStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetRxCapabilityBNRStatus(v); return v; }},
        {"RxCapabilityBWE", [](IQixAudioEngine& e, bool v) { return e.SetRxCapabilityBWEStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetRxCapabilityBWEStatus(v); return v; }},
        {"RxSpeechEnhancements", [](IQixAudioEngine& e, bool v) { return e.SetRxSpeechEnhancementsStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetRxSpeechEnhancementsStatus(v); return v; }},
        {"BypassPlaybackNR", [](IQixAudioEngine& e, bool v) { return e.SetBypassPlaybackNR(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetBypassPlaybackNR(v); return v; }},
        {"Watermark",
         [](IQixAudioEngine& e, bool v) {
             // Both lengths count the terminating null: 36 characters + 1 = 37, and 8 + 1 = 9. A
             // changed string needs its length changed with it.
             return e.EnableWatermark(v, "123e4567-e89b-12d3-a456-426614174000", 37, "0a1b2c3d", 9);
         },
         [](IQixAudioEngine& e) { bool v = false; e.IsWatermarkEnabled(v); return v; }},
        {"OpusVBR", [](IQixAudioEngine& e, bool v) { return e.EnableOpusVBR(kSendId, v); },
         [](IQixAudioEngine&) { return true; }},
        {"FullbandVoip", [](IQixAudioEngine& e, bool v) { return e.SetFullbandVoipStatus(kSendId, v); },
         [](IQixAudioEngine&) { return false; }},
        {"MusicModeConfig", [](IQixAudioEngine& e, bool v) { return e.SetMusicModeConfig(kSendId, v); },
         [](IQixAudioEngine&) { return false; }},
        {"LessEcho", [](IQixAudioEngine& e, bool v) { return e.SetLessEchoMode(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetLessEchoMode(v); return v; }},
        {"DelayEstEx", [](IQixAudioEngine& e, bool v) { return e.SetDelayEstEx(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetDelayEstEx(v); return v; }},
        {"StereoContent", [](IQixAudioEngine& e, bool v) { return e.SetStereoContentAudioStatus(v); },
         [](IQixAudioEngine& e) { bool v = false; e.GetStereoContentAudioStatus(v); return v; }},
        {"AdaptiveBandwidth",
         [](IQixAudioEngine& e, bool v) {
             // The braces leave no field indeterminate, so calls with true and false differ in
             // enable alone.
             AdaptiveAudioBWConfig c{};
             c.enable = v;
             return e.SetAdaptiveAudioBandwidthConfig(c);
         },
         [](IQixAudioEngine& e) { AdaptiveAudioBWConfig c{}; e.GetAdaptiveAudioBandwidthConfig(c); return c.enable != 0; }},
    };
}

// Level (dB relative to full scale) of x[from, to).
double LevelDb(const std::vector<float>& x, size_t from, size_t to) {
    // Summed in double, so that a long run of small squares is not lost to float rounding.
    double e = 0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i) e += static_cast<double>(x[i]) * x[i];
    // An empty range or pure silence gives -200 instead of a division by zero or the log of zero;
    // to <= from is tested first because the unsigned difference would wrap. A constant 0.1 has a
    // mean square of 0.01 and gives -20 dB.
    return to <= from || e <= 0 ? -200.0 : 10.0 * std::log10(e / static_cast<double>(to - from));
}

TEST(LiveControl, EverySwitchFlippedDuringARealTimeCallAndBHearsAAgain) {
    constexpr double kCallSeconds = 4.0;
    // Half of the call, so that the last second, the one measured below, comes after the switches
    // are back.
    constexpr double kChangeSeconds = 2.0;  // then every switch goes back and the call settles
    qixcall::CallSettings s;
    s.seconds = kCallSeconds;
    s.realTime = true;
    s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    s.aToB.delayMs = s.bToA.delayMs = 20;
    // Written inside the control callback and read here after RunCall; the callback holds them by
    // reference, so they must outlive the call.
    std::atomic<int> rounds{0};
    std::atomic<int> cycles{0};
    s.controlThread = [&](IQixAudioEngine& a, IQixAudioEngine& b, const std::atomic<bool>& stop) {
        const std::vector<Switch> switches = EngineSwitches();
        // Read before any setter runs, and per engine, since the two may start with different
        // values; read later, a flipped state would be taken for the initial one.
        std::vector<bool> initialA, initialB;
        for (const Switch& w : switches) {
            initialA.push_back(w.get(a));
            initialB.push_back(w.get(b));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(kChangeSeconds);
        int round = 0;
        while (!stop.load() && std::chrono::steady_clock::now() < end) {
            const bool on = round % 2 == 0;
            for (size_t i = 0; i < switches.size(); ++i) {
                // Even rounds set the opposite of the initial value, odd rounds the initial value:
                // with an initial true, round 0 gives true != true = false and round 1 gives false
                // != true = true. So round 0 already changes each switch from its recorded value.
                switches[i].set(a, on != initialA[i]);
                switches[i].set(b, on != initialB[i]);
            }
            // Every 10th round one engine's send road, every 15th its playback engine.
            IQixAudioEngine& e = (round / 10) % 2 == 0 ? a : b;
            // Rounds 5, 15, 25 and so on, alternating between a and b. Stop and start follow each
            // other in the same round, so no round ends with the road left stopped.
            if (round % 10 == 5) {
                e.StopSend(kSendId);
                e.StartSend(kSendId);
                cycles.fetch_add(1);
            }
            // Rounds 7, 22, 37, 52: a, a, b, b by the choice above. These numbers end in 7 or 2,
            // so this never falls in the same round as the send cycle.
            if (round % 15 == 7) {
                e.StopPlaybackEngine();
                e.StartPlaybackEngine();
                cycles.fetch_add(1);
            }
            ++round;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Needed however the loop ended, by time or by stop: after an even last round the switches
        // stand at the opposite of their initial values.
        for (size_t i = 0; i < switches.size(); ++i) {
            switches[i].set(a, initialA[i]);
            switches[i].set(b, initialB[i]);
        }
        // Stored last, so a count above zero also says that the restore was done.
        rounds.store(round);
    };
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    // With a 10 ms sleep per round, two seconds hold at most about 200 rounds; 20 leaves room for
    // a slow machine. More than 20 rounds include rounds 5, 7 and 15, hence the three cycles asked
    // for next.
    EXPECT_GT(rounds.load(), 20) << "the control thread barely ran";
    EXPECT_GT(cycles.load(), 2);
    ASSERT_FALSE(r.speakerB.empty());
    // The last second: A's voice at B again, at about the level it had.
    const size_t rate = 48000;
    // The sizes are unsigned, so a recording shorter than a second starts at 0 instead of
    // wrapping.
    const size_t lastFrom = r.speakerB.size() > rate ? r.speakerB.size() - rate : 0;
    const double micDb = LevelDb(s.micA, 0, s.micA.size());
    const double heardDb = LevelDb(r.speakerB, lastFrom, r.speakerB.size());
    // 20 dB down is a tenth of the amplitude. A silent tail comes out as -200 and fails.
    EXPECT_GT(heardDb, micDb - 20.0) << "B's speaker in the last second: " << heardDb << " dB, A's mic " << micDb;
    // The playback engine was stopped at times, so B's speaker holds fewer
    // samples than the call lasted: the tail matches A's microphone somewhere
    // at or after its own index less the road's delay (under half a second).
    const std::vector<float> tail(r.speakerB.begin() + static_cast<long>(lastFrom), r.speakerB.end());
    // With nothing lost, 4 s are 192000 samples: lastFrom is 144000, micFrom 120000, and the
    // microphone slice holds the last 72000 samples. Lost playback makes lastFrom smaller, and the
    // slice longer.
    const size_t micFrom = lastFrom > rate / 2 ? lastFrom - rate / 2 : 0;
    // The clamp keeps the start iterator within micA should the speaker have recorded more than
    // the microphone signal holds.
    const std::vector<float> mic(s.micA.begin() + static_cast<long>(std::min(micFrom, s.micA.size())), s.micA.end());
    // The tail goes first, so the lag is its position inside the microphone slice: for a road
    // delay of 100 ms and nothing lost, 24000 - 4800 = 19200. Samples lost before the tail raise
    // it, so the search spans the whole slice.
    const qixcall::Alignment al = qixcall::Align(tail, mic, static_cast<long>(mic.size()), 0);
    // Unloaded the tail correlates above 0.5; a loaded machine (sanitizer
    // builds, parallel tests) starves the real-time devices and glitches
    // the tail, so the bound only tells A's voice from anything else.
    EXPECT_GT(al.correlation, 0.1) << "lag " << al.lag;
}

}  // namespace
