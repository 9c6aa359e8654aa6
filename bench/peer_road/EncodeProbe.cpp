/*
 * Stands between the callers of opus_encode and the library, forwarding each call and measuring it
 * according to two independent switches. While recording is active, the wrapper reads clocks and
 * counters on both sides of the library call, queries the handle, and folds the results into that
 * handle's record under the lock. With timing alone it adds CPU time to atomic sums split by
 * thread name, and with both off it just forwards. The control methods set the switches and copy
 * results out of the same process-wide state.
 */
#include "EncodeProbe.h"

#include <opus/opus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>

extern "C" {
// The linker's --wrap option sends opus_encode references to the __wrap_ name and resolves the
// __real_ name to the library's function. Both need C linkage, since a mangled name would not
// match.
opus_int32 __real_opus_encode(OpusEncoder* st, const opus_int16* pcm, int frame_size, unsigned char* data,
                              opus_int32 max_data_bytes);
opus_int32 __wrap_opus_encode(OpusEncoder* st, const opus_int16* pcm, int frame_size, unsigned char* data,
                              opus_int32 max_data_bytes);
}

namespace peer_road {

namespace {

// RUSAGE_THREAD limits the counters to the calling thread, so other threads' switches and CPU time
// stay out of a call's difference.
rusage ThreadUsage() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u;
}

double Us(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); }

// Calls under way, and calls begun, across threads.
std::atomic<int> g_inFlight{0};
// Only rises, so a call can tell whether another one began after it by comparing this with its own
// number.
std::atomic<long> g_begun{0};

// The timing mode's sums (thread CPU ns inside the call), per road.
std::atomic<bool> g_timing{false};
std::atomic<uint64_t> g_oursNs{0}, g_peerNs{0};
std::atomic<long> g_oursCalls{0}, g_peerCalls{0};

// The lock guards all the other fields. records and lastCpu run in parallel: the same index means
// the same handle, so they must grow and be cleared together.
struct ProbeState {
    std::mutex lock;
    bool active = false;
    bool capture = false;
    size_t maxSamples = 0;
    std::vector<EncoderRecord> records;
    std::vector<int> lastCpu;  // per record, the CPU its latest call ended on
};

ProbeState& State() {
    static ProbeState s;
    return s;
}

double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double SteadyNs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The name is read once per thread and the answer cached, so a thread has to carry its name before
// its first probed call; a later rename is not noticed. Only the first five characters are
// compared, so numbered names such as "a-enc0" match too.
bool OnEncoderThread() {
    thread_local int known = -1;
    if (known < 0) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        known = std::strncmp(name, "a-enc", 5) == 0 ? 1 : 0;
    }
    return known == 1;
}

// Called after the encode on the same thread, so bandwidth describes the packet just produced. It
// runs outside the measured interval and before the probe's lock is taken.
OpusHandleSettings Query(OpusEncoder* st, int frameSamples) {
    OpusHandleSettings s;
    opus_encoder_ctl(st, OPUS_GET_BITRATE(&s.bitrate));
    opus_encoder_ctl(st, OPUS_GET_BANDWIDTH(&s.bandwidth));
    opus_encoder_ctl(st, OPUS_GET_MAX_BANDWIDTH(&s.maxBandwidth));
    opus_encoder_ctl(st, OPUS_GET_COMPLEXITY(&s.complexity));
    opus_encoder_ctl(st, OPUS_GET_SIGNAL(&s.signal));
    opus_encoder_ctl(st, OPUS_GET_INBAND_FEC(&s.inbandFec));
    opus_encoder_ctl(st, OPUS_GET_DTX(&s.dtx));
    opus_encoder_ctl(st, OPUS_GET_PACKET_LOSS_PERC(&s.lossPercent));
    opus_encoder_ctl(st, OPUS_GET_LSB_DEPTH(&s.lsbDepth));
    opus_encoder_ctl(st, OPUS_GET_EXPERT_FRAME_DURATION(&s.frameDuration));
    opus_encoder_ctl(st, OPUS_GET_APPLICATION(&s.application));
    opus_encoder_ctl(st, OPUS_GET_VBR(&s.vbr));
    opus_encoder_ctl(st, OPUS_GET_VBR_CONSTRAINT(&s.vbrConstraint));
    opus_encoder_ctl(st, OPUS_GET_SAMPLE_RATE(&s.sampleRate));
    s.frameSamples = frameSamples;
    return s;
}

}  // namespace

bool OpusHandleSettings::SameRequest(const OpusHandleSettings& o) const {
    return bitrate == o.bitrate && maxBandwidth == o.maxBandwidth && complexity == o.complexity &&
           signal == o.signal && inbandFec == o.inbandFec && dtx == o.dtx && lossPercent == o.lossPercent &&
           lsbDepth == o.lsbDepth && frameDuration == o.frameDuration && application == o.application &&
           vbr == o.vbr && vbrConstraint == o.vbrConstraint && sampleRate == o.sampleRate &&
           frameSamples == o.frameSamples;
}

std::string OpusHandleSettings::Describe() const {
    std::ostringstream o;
    o << "bitrate " << bitrate << ", max bandwidth " << maxBandwidth << ", last bandwidth " << bandwidth
      << ", complexity " << complexity << ", signal " << signal << ", FEC " << inbandFec << ", DTX " << dtx
      << ", loss " << lossPercent << " %, LSB depth " << lsbDepth << ", frame duration " << frameDuration
      << ", application " << application << ", VBR " << vbr << " (constrained " << vbrConstraint << "), "
      << sampleRate << " Hz, " << frameSamples << " samples a call";
    return o.str();
}

std::string TocConfigName(int config) {
    static const char* const kSilkBw[] = {"NB", "MB", "WB"};
    static const char* const kSilkMs[] = {"10", "20", "40", "60"};
    static const char* const kCeltBw[] = {"NB", "WB", "SWB", "FB"};
    static const char* const kCeltMs[] = {"2.5", "5", "10", "20"};
    if (config < 0 || config > 31) return "?";
    std::ostringstream o;
    // Each SILK bandwidth covers four consecutive configurations, one per frame length: 9 gives 9
    // / 4 = 2 (WB) and 9 % 4 = 1 (20), hence "SILK WB 20 ms".
    if (config < 12) {
        o << "SILK " << kSilkBw[config / 4] << " " << kSilkMs[config % 4] << " ms";
    } else if (config < 16) {
        o << "hybrid " << (config < 14 ? "SWB" : "FB") << " " << (config % 2 == 0 ? "10" : "20") << " ms";
    } else {
        // 16 is a multiple of 4, so config % 4 needs no offset: 31 gives (31 - 16) / 4 = 3 (FB)
        // and 31 % 4 = 3 (20 ms).
        o << "CELT " << kCeltBw[(config - 16) / 4] << " " << kCeltMs[config % 4] << " ms";
    }
    return o.str();
}

void EncodeProbe::Start(bool capturePcm, size_t maxSamples) {
    ProbeState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.records.clear();
    s.lastCpu.clear();
    s.capture = capturePcm;
    s.maxSamples = maxSamples;
    s.active = true;
}

void EncodeProbe::Stop() {
    ProbeState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = false;
}

void EncodeProbe::StartTiming() {
    // The sums are zeroed before the flag goes up, so a call that sees the new flag adds to fresh
    // sums.
    g_oursNs.store(0);
    g_peerNs.store(0);
    g_oursCalls.store(0);
    g_peerCalls.store(0);
    g_timing.store(true);
}

// The wrapper reads the flag once, before encoding, so a call already under way still adds its
// time after this returns.
void EncodeProbe::StopTiming() { g_timing.store(false); }

EncodeProbe::CodecCpu EncodeProbe::Timing() {
    CodecCpu c;
    c.oursNs = static_cast<double>(g_oursNs.load());
    c.peerNs = static_cast<double>(g_peerNs.load());
    c.oursCalls = g_oursCalls.load();
    c.peerCalls = g_peerCalls.load();
    return c;
}

std::vector<EncoderRecord> EncodeProbe::Records() {
    ProbeState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.records;
}

}  // namespace peer_road

extern "C" opus_int32 __wrap_opus_encode(OpusEncoder* st, const opus_int16* pcm, int frame_size,
                                         unsigned char* data, opus_int32 max_data_bytes) {
    using namespace peer_road;
    ProbeState& s = State();
    bool active = false;
    {
        // The lock is held just long enough to copy the flag. Holding it across the encode would
        // serialise the threads and hide the very overlap that is being counted.
        std::lock_guard<std::mutex> g(s.lock);
        active = s.active;
    }
    const bool timing = g_timing.load(std::memory_order_relaxed);
    auto addTiming = [](double ns) {
        // Converting a negative double to an unsigned integer is undefined, so anything not above
        // zero counts as 0 ns; the call itself is still counted.
        const uint64_t n = ns > 0 ? static_cast<uint64_t>(ns) : 0;
        if (OnEncoderThread()) {
            g_oursNs.fetch_add(n);
            g_oursCalls.fetch_add(1);
        } else {
            g_peerNs.fetch_add(n);
            g_peerCalls.fetch_add(1);
        }
    };
    if (!active) {
        if (!timing) return __real_opus_encode(st, pcm, frame_size, data, max_data_bytes);
        const double c0 = ThreadCpuNs();
        const opus_int32 n = __real_opus_encode(st, pcm, frame_size, data, max_data_bytes);
        addTiming(ThreadCpuNs() - c0);
        return n;
    }
    // fetch_add returns the count before this call, so a value above 0 means another recorded call
    // was already inside the library.
    const int othersAtStart = g_inFlight.fetch_add(1);
    const long begun = g_begun.fetch_add(1) + 1;
    const long v0 = ThreadUsage().ru_nivcsw;
    const int cpu0 = sched_getcpu();
    const double c0 = ThreadCpuNs();
    // The steady clock is read last before the call and first after it, so wall time brackets the
    // library call most tightly; the CPU interval also takes in those two clock reads.
    const double w0 = SteadyNs();
    const opus_int32 n = __real_opus_encode(st, pcm, frame_size, data, max_data_bytes);
    const double w1 = SteadyNs();
    const double c1 = ThreadCpuNs();
    const int cpu1 = sched_getcpu();
    const rusage u1 = ThreadUsage();
    const long v1 = u1.ru_nivcsw;
    // Two tests cover both orders of overlap: a call that was running when this one began, and one
    // that began meanwhile. If this call is number 7 and another starts, g_begun reads 8 and
    // differs from 7.
    const bool overlapped = othersAtStart > 0 || g_begun.load() != begun;
    g_inFlight.fetch_sub(1);
    if (timing) addTiming(c1 - c0);
    const OpusHandleSettings now = Query(st, frame_size);

    std::lock_guard<std::mutex> g(s.lock);
    EncoderRecord* r = nullptr;
    size_t at = 0;
    for (; at < s.records.size(); ++at) {
        if (s.records[at].handle == st) {
            r = &s.records[at];
            break;
        }
    }
    if (r == nullptr) {
        s.records.emplace_back();
        // When the search finds nothing, at equals the old record count, which is the index of the
        // entries appended here. Seeding with cpu0 keeps the first call from counting as a move
        // between calls.
        s.lastCpu.push_back(cpu0);
        r = &s.records.back();
        r->handle = st;
        r->onEncoderThread = OnEncoderThread();
        r->first = now;
        // Makes the comparison below find no change on a handle's first call.
        r->last = now;
        if (s.capture) r->pcm.reserve(s.maxSamples);
        // One slot per 480 samples of the limit: the default 192000 gives room for 400 calls. The
        // capacity then serves as the cap further down, so the vector never reallocates while
        // recording.
        r->callCpuUs.reserve(s.maxSamples / 480);
    }
    if (!now.SameRequest(r->last)) ++r->requestChanges;
    if (cpu0 != s.lastCpu[at]) ++r->movedBetween;
    if (cpu1 != cpu0) ++r->movedWithin;
    s.lastCpu[at] = cpu1;
    r->preempted += v1 - v0;
    // getrusage already reports running totals for the thread, so these are overwritten, not added
    // up.
    r->threadUserUs = Us(u1.ru_utime);
    r->threadSystemUs = Us(u1.ru_stime);
    if (overlapped) {
        ++r->overlapped;
        r->overlappedWallNs += w1 - w0;
    }
    r->last = now;
    ++r->calls;
    r->wallNs += w1 - w0;
    r->cpuNs += c1 - c0;
    if (r->callCpuUs.size() < r->callCpuUs.capacity()) r->callCpuUs.push_back(static_cast<float>((c1 - c0) / 1000.0));
    if (n > 0) {
        r->bytes += n;
        // The top five bits of a packet's first byte hold the configuration, which keeps the index
        // within 0..31: 0x48 >> 3 = 9. The byte is read only when n > 0, that is, when a packet
        // was written.
        ++r->tocConfigs[data[0] >> 3];
    }
    if (s.capture && pcm != nullptr && frame_size > 0) {
        const size_t take = static_cast<size_t>(frame_size);  // mono on both roads
        // A frame is kept whole or left out, so the capture holds no partial frame. With a limit
        // of 192000 and 960-sample frames, 200 frames fit.
        if (r->pcm.size() + take <= s.maxSamples) r->pcm.insert(r->pcm.end(), pcm, pcm + take);
    }
    return n;
}
