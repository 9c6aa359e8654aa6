#pragma once
// A look inside every opus_encode call of the binary (ours on the "a-enc"
// threads and the peer road's alike): the binary links with
// -Wl,--wrap=opus_encode, and __wrap_opus_encode times the call, reads the
// handle's settings back with the OPUS_GET_* requests after it, counts the
// packets' TOC configurations and, when asked, keeps the PCM it was given.
// That splits the encode road's cost into the library call, its input and
// its settings, beside what surrounds the call.
//
// Threads:
//  1. Start, Stop, Records: one control thread, while no encoder runs or
//     between calls (Records copies under the probe's lock).
//  2. The wrapper: any thread; one lock guards the records (a bench, not a
//     real-time path: each call takes it twice, briefly).
// Ownership: values only.
//
//   EncodeProbe::Start(true);
//   ... run a call ...
//   for (const EncoderRecord& r : EncodeProbe::Records()) ...
//   EncodeProbe::Stop();
//   EncodeProbe::StartTiming(); ... run calls ...; EncodeProbe::Timing();
#include <cstdint>
#include <string>
#include <vector>

namespace peer_road {

// What the handle reports after an encode (OPUS_GET_*). bandwidth is the
// last frame's coded bandwidth; the others are the requested settings.
struct OpusHandleSettings {
    int32_t bitrate = 0;        // bit/s
    int32_t bandwidth = 0;      // OPUS_BANDWIDTH_*
    int32_t maxBandwidth = 0;   // OPUS_BANDWIDTH_*
    int32_t complexity = 0;     // 0..10
    int32_t signal = 0;         // OPUS_AUTO or OPUS_SIGNAL_*
    int32_t inbandFec = 0;      // 0 or 1
    int32_t dtx = 0;            // 0 or 1
    int32_t lossPercent = 0;    // 0..100
    int32_t lsbDepth = 0;       // bits, 8..24
    int32_t frameDuration = 0;  // OPUS_FRAMESIZE_*
    int32_t application = 0;    // OPUS_APPLICATION_*
    int32_t vbr = 0;            // 0 or 1
    int32_t vbrConstraint = 0;  // 0 or 1
    int32_t sampleRate = 0;     // Hz
    int32_t frameSamples = 0;   // samples per channel of the call

    // Every field but the coded bandwidth, which follows the signal.
    bool SameRequest(const OpusHandleSettings& o) const;
    std::string Describe() const;
};

struct EncoderRecord {
    const void* handle = nullptr;
    bool onEncoderThread = false;  // called from an "a-enc" thread (ours)
    long calls = 0;
    long bytes = 0;                // packet bytes, all calls
    double wallNs = 0;             // steady clock inside opus_encode
    double cpuNs = 0;              // thread CPU time inside opus_encode
    OpusHandleSettings first;      // after the first call
    OpusHandleSettings last;       // after the latest call
    long movedBetween = 0;         // calls on another CPU than the call before ended on
    long movedWithin = 0;          // calls that ended on another CPU than they began on
    long preempted = 0;            // involuntary context switches inside the calls
    long overlapped = 0;           // calls while another probed call ran on another thread
    double overlappedWallNs = 0;   // of wallNs, those calls'
    double threadUserUs = 0;       // the calling thread's user and system time so far, at the latest call
    double threadSystemUs = 0;
    long requestChanges = 0;       // calls after which the request differed from the call before
    long tocConfigs[32] = {};      // packets per TOC configuration (mode, bandwidth, frame size)
    std::vector<float> callCpuUs;  // each call's thread CPU time, µs (up to the capture limit's calls)
    std::vector<int16_t> pcm;      // the input, when captured (up to the capture limit)
};

class EncodeProbe {
public:
    // Clears the records and starts recording; capturePcm keeps each
    // handle's input up to maxSamples samples.
    static void Start(bool capturePcm, size_t maxSamples = 48000 * 4);
    static void Stop();
    static std::vector<EncoderRecord> Records();

    // Timing alone (no records, no settings read back): the thread CPU time
    // inside opus_encode, summed per road, while StartTiming is in force.
    // Costs each call two thread-clock reads, on both roads alike.
    struct CodecCpu {
        double oursNs = 0;  // on the "a-enc" threads
        double peerNs = 0;  // on any other thread
        long oursCalls = 0;
        long peerCalls = 0;
    };
    static void StartTiming();
    static void StopTiming();
    static CodecCpu Timing();  // the sums since StartTiming
};

// "SILK WB 20 ms" and the like for a TOC configuration 0..31.
std::string TocConfigName(int config);

}  // namespace peer_road
