#pragma once
// A call between two engines of one process on the simulated platform. Each
// engine has its own virtual microphone and speaker; their send transports
// are joined through a simulated network in each direction. Engine A's
// microphone plays the given samples, B's its own (silence by default); each
// speaker is recorded (and written to a WAV file when a path is given).
//
// Time: in stepped mode (the default) the tool owns the clock: each 10 ms
// step advances the mock clock and the mock wall clock, runs one device cycle
// of each of the four devices, hands over the packets that have arrived and
// fires the engines' timers that are due (timers in manual mode for the
// call). In real-time mode the devices and timers run on their own clocks and
// the tool only moves packets.
//
// Threads: Run is called from one thread (the tool's main thread, which is
// also the engines' "network thread"); the progress callback runs on it.
// Ownership: values only; Run creates and destroys both engines.
//
//   qixcall::CallSettings s;
//   s.micA = qixcall::MakeTestSignal("voice", 48000, 10.0);
//   qixcall::CallResult r;
//   if (!qixcall::RunCall(s, r)) fail(r.error);
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SimNetwork.h"

class IQixAudioEngine;

namespace qixcall {

struct CallSettings {
    double seconds = 10.0;           // call length, s, 0.1..3600
    uint32_t rateHz = 48000;         // device rate, Hz (48000 or 44100... any the devices accept)
    std::vector<float> micA;         // A's microphone, mono at rateHz
    std::vector<float> micB;         // B's microphone (empty: silence)
    std::string speakerWavA;         // where A's speaker is written ("" = not written)
    std::string speakerWavB;
    NetworkSettings aToB;
    NetworkSettings bToA;
    bool realTime = false;           // devices on their own clocks instead of stepped
    // An acoustic echo path at A: A's speaker, mixed to mono, scaled by
    // echoGainA (0 = none, 0..1) and delayed by echoDelayMsA (ms, 0..1000),
    // is added to A's microphone. echoCancellerA false switches A's echo
    // canceller off (SetECStatus), for comparison.
    float echoGainA = 0.0f;
    uint32_t echoDelayMsA = 40;
    // A sparse room in place of the single path: (frames after echoDelayMsA,
    // gain relative to echoGainA) per reflection, the direct path included.
    std::vector<std::pair<uint32_t, float>> echoRoomA;
    bool echoCancellerA = true;
    // Both sides: the send channel's noise removal (SetBNRStatus) and the
    // receive speech enhancement (SetRxCapabilityBNRStatus and
    // SetRxSpeechEnhancementsStatus), each on the denoise session.
    bool sendNoiseRemoval = false;
    bool receiveEnhancement = false;
    // Both sides' send codec, by payload type: 101 Opus (48 kHz, 20 ms),
    // 0 G.711 mu-law, 8 G.711 A-law, 9 G.722 (20 ms each), 105 and 106 the
    // neural codec (HP, ULP; 48 kHz clock, 20 ms): those need the codec in
    // the codec library, else RunCall fails with "no codec".
    int sendPayloadType = 101;
    // Both sides' send bit rate, bit/s (the codec record's rate given to
    // SetSendCodec); 0 keeps the engine's row for the payload type.
    int sendBitRate = 0;
    // The neural codec's model folder (absolute), published as both engines'
    // "orbian_model_path" for the call; empty: the build's default model
    // (DefaultModelFolder) for a call on 105 or 106, else none.
    std::string modelFolder;
    // Called once a second of call time with the seconds done.
    std::function<void(const struct CallProgress&)> progress;
    // Run on a thread of its own once both engines have started; `stop`
    // turns true when the call's time is up, and the thread is joined
    // before the engines stop. For live control of a running call.
    std::function<void(IQixAudioEngine& a, IQixAudioEngine& b, const std::atomic<bool>& stop)> controlThread;
    // Stepped mode: called on the stepping thread with true just before and
    // false just after each call of a device cycle into an engine (capture
    // and render of both), so a test can mark exactly the engines' audio-thread
    // work, without the simulated device's own.
    std::function<void(bool begin)> deviceCycleScope;
    // Stepped mode: keep the engines' encoder threads off the stepping
    // thread's CPU (the stepping thread held on the CPU it starts on, the
    // encoders on the rest of its allowed set, both put back after the call),
    // so a woken encoder does not take the stepping thread's core and its CPU
    // time, counted in the encode figure, is not counted again in the capture
    // figure's wall time. No effect with a single allowed CPU.
    bool encodersOffSteppingCpu = false;
};

struct CallProgress {
    double seconds = 0;
    uint64_t packetsAtoB = 0;   // handed to the network by A
    uint64_t packetsBtoA = 0;
    uint64_t receivedB = 0;     // delivered to B
    uint64_t receivedA = 0;
};

// What one direction of the call did, as the receiving engine and our own
// counters see it. A value < 0 means the engine could not tell.
struct DirectionSummary {
    NetworkCounters network;
    double jitterBufferDelayMs = -1;  // the receive channel's average delay
    // As the receiver measured them: its loss counts only gaps between
    // packets that arrived, so it sees no loss when nothing arrives.
    double lossRatePercent = -1;
    double mos = -1;                  // E-model MOS of the receive channel
    // Concealment as the receiver's watchdog summed it (once a second of
    // call time, so the last partial second is not in it).
    int64_t lostPackets = -1;         // gaps in the stream it played
    int64_t concealedPackets = -1;    // of those, concealed (the rest it rebuilt from in-band FEC)
    int64_t concealedMs = -1;         // ms of audio it concealed
    // What the receiver played against what was sent. Due: the packets sent
    // early enough to have played by the call's end (at least the network's
    // longest delay, the jitter buffer's delay and 30 ms before it). Played:
    // the packets the receiver decoded from their own data (the engine's
    // count over its receive channels; frames rebuilt from in-band FEC are
    // not in it).
    int64_t duePackets = -1;
    int64_t playedPackets = -1;
    // Of the due packets, those whose own data never played (lost, late or
    // discarded), %, and the E-model MOS of that loss at the jitter buffer's
    // delay (the receiver's own E-model); -1 when no packet was due. The
    // count is good to a packet or two: a packet sent after the cut that
    // played early counts against one that did not.
    double callLossPercent = -1;
    double callMos = -1;
    // The loss left after the receiver's repairs: due packets that never
    // played, less those rebuilt from in-band FEC, %.
    double residualLossPercent = -1;
    // Measured at the receiver's speaker (when the sender's microphone
    // played something): the lag of the sender's microphone signal there
    // (mouth to ear, ms) and the correlation at that lag, from the second
    // second of call on (start-up and the jitter buffer's fill left out).
    double mouthToEarMs = -1;
    double correlation = -1;
};

struct CallResult {
    std::string error;                // why the call failed; empty on success
    DirectionSummary aToB;
    DirectionSummary bToA;
    std::vector<float> speakerA;      // A's speaker, mono mix at rateHz
    std::vector<float> speakerB;
    uint32_t rateHz = 0;
    // A's engine's internal rate, Hz (0 before it is made): every channel
    // works at it, the send channel and its noise removal included, whatever
    // rate the codec runs at (the codec converts).
    uint32_t workingRateHzA = 0;
    double steps = 0;                 // 10 ms steps run
    // Processing time per 10 ms frame, µs (stepped mode; 0 in real time):
    // the capture road (microphone cycle: record chain up to the send
    // channel's queue), the render road (speaker cycle: decode, mix, render)
    // and each engine's encoder thread (CPU time over the call / frames).
    // The capture and render figures leave out the simulated devices' own
    // ports (microphone source and echo path, speaker sinks).
    double captureUsPerFrameA = 0, renderUsPerFrameA = 0, encodeUsPerFrameA = 0;
    double captureUsPerFrameB = 0, renderUsPerFrameB = 0, encodeUsPerFrameB = 0;
    // The capture and render figures as the stepping thread's CPU time (what
    // the cycles cost it, without the time other threads held its core).
    double captureCpuUsPerFrameA = 0, renderCpuUsPerFrameA = 0;
    double captureCpuUsPerFrameB = 0, renderCpuUsPerFrameB = 0;
    // Of the capture figure, the time the stepping thread was runnable but
    // not running: another thread held its core, mostly the engines' own
    // encoder threads woken by the frame's hand-over (0 where the kernel
    // keeps no scheduler statistics).
    double captureWaitUsPerFrameA = 0, captureWaitUsPerFrameB = 0;
    // The denoise session's block calls, both engines together: µs per 10 ms
    // of audio (steady clock) and the 10 ms units run, send noise removal
    // and receive enhancement apart.
    double sendNrUsPer10ms = 0, rxSeUsPer10ms = 0;
    uint64_t sendNrUnits = 0, rxSeUnits = 0;
};

// Runs the call. False with result.error set when an engine could not be
// created, initialised or started, a side sent nothing, or a receiver
// received or played none of the packets due (the summary still follows
// what it did); the partial result stays readable.
bool RunCall(const CallSettings& settings, CallResult& result);

// The folder of the build's default model of the neural codec.
const char* DefaultModelFolder();

// Whether the codec library makes a codec for the payload type; false with
// the reason ("no codec" and what is missing) when it does not.
bool SendCodecAvailable(int payloadType, std::string& why);

// Whether the neural codec's model folder gives it complete models: lists
// the folder's regular .bin files as the engines do and loads them in that
// order through the codec library's own reader, until the models are
// complete (the engines then find them in place). False with a message that
// names the folder or the file and the reason. Before any engine exists;
// the codec must be registered with the codec library.
bool CheckModelFolder(const std::string& folder, std::string& why);

// The lag (samples, 0..maxLag) at which `received` best matches `sent`, and
// the normalised correlation there over the samples both hold after `skip`
// samples of `received` (0 when either is silent).
struct Alignment {
    long lag = 0;
    double correlation = 0;
};
Alignment Align(const std::vector<float>& sent, const std::vector<float>& received, long maxLag, size_t skip);

}  // namespace qixcall
