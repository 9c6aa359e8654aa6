#pragma once
// One engine's worth of a call's work built from well-known libraries: the
// yardstick our call's roads are measured against.
//
//   capture: webrtc-audio-processing 0.3 on the 10 ms microphone frame:
//            echo canceller fed the far end, noise suppressor at kHigh,
//            adaptive digital gain control (the experimental AGC manager
//            off, so the digital AGC is the one that runs), high-pass filter;
//   encode:  libopus at the send channel's settings (PeerOpusSettings);
//   render:  speexdsp's jitter buffer, libopus decoding (concealment for a
//            missing packet) and, as the counterpart of our playback chain,
//            noise suppression and adaptive digital gain control on the
//            decoded frame (a second webrtc-audio-processing instance).
//
// The two sides exchange their packets through the same simulated network as
// our call (qixcall::SimNetwork: delay, jitter, loss), and A's microphone
// hears A's speaker through the same echo path as our call's (EchoRoom: a
// bulk delay and a sparse room). Per 10 ms step each side captures, encodes
// (every packet's worth) and renders. Times are steady-clock wall time per
// road and stage, summed over both sides; the echo path and the network run
// outside the timed parts.
//
// Threads: one thread. Ownership: values only.
//
//   PeerSettings ps = PeerSettingsFromCodecTable();
//   PeerCall call(ps, micA, micB);
//   while (call.Step()) {}
//   PeerTimes t = call.Times();   // ns per road, both sides
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "EchoRoom.h"
#include "SimNetwork.h"

namespace peer_road {

// The encoder settings of the call's send channel for a mono voice channel
// (PeerSettingsFromCodecTable fills them).
struct PeerOpusSettings {
    int bitrate = 0;          // bit/s
    int packetSamples = 0;    // samples per packet at rateHz
    int channels = 1;
    int complexity = 0;
    bool inbandFec = false;
    int lossPercent = 0;      // assumed with FEC on until the network reports loss
    bool vbr = false;
    bool dtx = false;
    int maxBandwidth = 0;     // OPUS_BANDWIDTH_*
    int application = 0;      // OPUS_APPLICATION_*
    int signal = 0;           // OPUS_SIGNAL_*
};

struct PeerSettings {
    int rateHz = 48000;
    int frameSamples = 480;   // 10 ms
    int echoDelayMs = 0;      // delay the echo canceller is told
    PeerOpusSettings opus;
    EchoRoom echo;                    // at A
    qixcall::NetworkSettings aToB;    // the same settings as our call's
    qixcall::NetworkSettings bToA;
};

// The Opus row of the engine's codec table (bit rate, packet size, channels)
// with the send channel's encoder parameters for a mono voice channel
// (complexity 5, in-band FEC, VBR, no DTX, VOIP, super-wideband at most).
PeerSettings PeerSettingsFromCodecTable();

struct PeerTimes {
    double captureNs = 0;   // both sides
    double captureFarNs = 0;   // of captureNs, the far end's analysis (ProcessReverseStream)
    double encodeNs = 0;    // thread CPU time, as our encoder threads' is counted
    double renderNs = 0;
    double renderChainNs = 0;  // of renderNs, the noise suppressor and gain control
    double captureCpuNs = 0;   // captureNs and renderNs as the thread's CPU time
    double renderCpuNs = 0;
    double captureWaitNs = 0;  // of captureNs, the thread's run-queue wait
    long steps = 0;
    long packets = 0;       // packets decoded, both sides
    long concealed = 0;     // packets concealed, both sides
};

class PeerCall {
public:
    PeerCall(const PeerSettings& settings, const std::vector<float>& micA, const std::vector<float>& micB);
    ~PeerCall();
    PeerCall(const PeerCall&) = delete;
    PeerCall& operator=(const PeerCall&) = delete;

    // False once the shorter microphone signal is used up, or when a library
    // failed (Failed() then says so).
    bool Step();
    bool Failed() const { return m_failed; }
    const PeerTimes& Times() const { return m_times; }
    // What each side's speaker played, mono at rateHz.
    const std::vector<float>& Speaker(int side) const;

private:
    struct Side;
    bool StepSide(Side& me, qixcall::SimNetwork& out, qixcall::SimNetwork& in, long step);

    PeerSettings m_settings;
    const std::vector<float>& m_micA;
    const std::vector<float>& m_micB;
    std::unique_ptr<Side> m_a;
    std::unique_ptr<Side> m_b;
    qixcall::SimNetwork m_aToB;
    qixcall::SimNetwork m_bToA;
    PeerTimes m_times;
    long m_step = 0;
    bool m_failed = false;
};

}  // namespace peer_road
