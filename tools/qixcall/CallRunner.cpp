#include "CallRunner.h"
#include "SdkStageCost.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <thread>

#include "codecchannel/IQixAeTransport.h"
#include "coreaudio/SimAudioPorts.h"
#include "coreaudio/SimHal.h"
#include "engine/IQixAudioEngine.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/QixAEdeviceID.h"
#include "jitterbuffer/AudioConcealmentInfo.h"
#include "jitterbuffer/AudioEMOS.h"
#include "jitterbuffer/IQixAdaptiveJitterBuffer.h"
#include "moru/MrTime.h"
#include "moru/MrTimer.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "stovara/TavConfigHelper.h"

namespace qixcall {

namespace {

constexpr int kStepMs = 10;
constexpr uint32_t kCallIdA = 1001, kCallIdB = 1002;

// One direction's entry: the sending engine's transport puts packets into
// the network, stamped with the (mock) time of sending.
class NetworkTransport : public IQixAeTransport {
public:
    explicit NetworkTransport(SimNetwork& net) : m_net(net) {}
    int SendRtpPacket(int /*channelId*/, QIX_RtpMediaData* packet) override {
        if (packet == nullptr) return 0;
        m_net.Send(*packet, get_tick_count());
        m_sent.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    uint64_t Sent() const { return m_sent.load(std::memory_order_relaxed); }

private:
    SimNetwork& m_net;
    std::atomic<uint64_t> m_sent{0};
};

void CopyText(char* dst, uint32_t& len, const std::string& text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(QIXAE_DEVICE_TEXT_LEN - 1));
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
    len = static_cast<uint32_t>(n);
}

QixAEdeviceID DeviceRecord(uint32_t flow, AudioDeviceID id, const std::string& name, const std::string& uid,
                           uint32_t rate) {
    QixAEdeviceID d;
    d.flow = flow;
    d.dwWaveID = id;
    CopyText(d.sFriendlyName, d.nFriendlyNameLen, name);
    CopyText(d.sCoreID, d.nCoreIDLen, uid);
    d.nSampleRate = rate;
    return d;
}

// Wall and thread CPU time spent in one simulated device port, ns.
struct PortTime {
    std::atomic<uint64_t> wallNs{0};
    std::atomic<uint64_t> cpuNs{0};
    void Add(uint64_t wall, uint64_t cpu) {
        wallNs.fetch_add(wall, std::memory_order_relaxed);
        cpuNs.fetch_add(cpu, std::memory_order_relaxed);
    }
};

// One side of the call: its engine, devices, ports and channel ids.
struct Side {
    std::string name;
    IQixAudioEngine* engine = nullptr;
    AudioDeviceID mic = 0;
    AudioDeviceID speaker = 0;
    std::shared_ptr<qixsim::BufferSink> speakerBuffer;
    std::shared_ptr<qixsim::WavFileSink> speakerWav;
    std::unique_ptr<NetworkTransport> transport;
    int sendId = -1;
    int receiveId = -1;
    double captureNs = 0, renderNs = 0;
    double captureCpuNs = 0, renderCpuNs = 0;  // the stepping thread's CPU time in the cycles
    double captureWaitNs = 0;  // of captureNs, the stepping thread's run-queue wait
    // Time inside the simulated devices' own ports (the microphone's source
    // with its echo path, the speaker's sinks): the room, not the engine.
    std::shared_ptr<PortTime> micPort = std::make_shared<PortTime>();
    std::shared_ptr<PortTime> speakerPort = std::make_shared<PortTime>();
};

uint64_t SteadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t ThisThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The calling thread's time runnable but not running (waiting on its run
// queue, e.g. while a woken encoder thread holds its core), ns, from the
// kernel's per-thread scheduler statistics; 0 where the kernel keeps none.
class RunQueueWait {
public:
    RunQueueWait() : m_fd(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (m_fd >= 0) close(m_fd);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;
    uint64_t Ns() const {
        char text[96];
        const ssize_t n = m_fd >= 0 ? pread(m_fd, text, sizeof text - 1, 0) : -1;
        if (n <= 0) return 0;
        text[n] = '\0';
        // "<on-CPU ns> <run-queue wait ns> <slices>"
        const char* p = std::strchr(text, ' ');
        return p != nullptr ? std::strtoull(p + 1, nullptr, 10) : 0;
    }

private:
    int m_fd;
};

// Runs f and adds its wall and thread CPU time to t.
template <class F>
void TimeInto(PortTime& t, F&& f) {
    const uint64_t t0 = SteadyNs(), c0 = ThisThreadCpuNs();
    f();
    const uint64_t c1 = ThisThreadCpuNs();
    t.Add(SteadyNs() - t0, c1 - c0);
}

// A device port that adds the time spent in it to a counter, so the stepped
// cycles' figures hold the engine's work alone.
class TimedSource : public qixsim::AudioSource {
public:
    TimedSource(qixsim::SourcePtr inner, std::shared_ptr<PortTime> time)
        : m_inner(std::move(inner)), m_time(std::move(time)) {}
    void Read(float* out, uint32_t frames, uint32_t channels, double sampleRate) override {
        TimeInto(*m_time, [&] { m_inner->Read(out, frames, channels, sampleRate); });
    }

private:
    qixsim::SourcePtr m_inner;
    std::shared_ptr<PortTime> m_time;
};

class TimedSink : public qixsim::AudioSink {
public:
    TimedSink(qixsim::SinkPtr inner, std::shared_ptr<PortTime> time)
        : m_inner(std::move(inner)), m_time(std::move(time)) {}
    void Write(const float* in, uint32_t frames, uint32_t channels, double sampleRate) override {
        TimeInto(*m_time, [&] { m_inner->Write(in, frames, channels, sampleRate); });
    }

private:
    qixsim::SinkPtr m_inner;
    std::shared_ptr<PortTime> m_time;
};

std::string Hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

bool Check(int rc, const char* what, Side& side, std::string& error) {
    if (rc == 0) return true;
    error = side.name + ": " + what + " failed (" + Hex(rc) + ")";
    return false;
}

bool SetUpDevices(Side& side, uint32_t rate, const std::vector<float>& mic, const std::string& wavPath,
                  std::string& error, float echoGain = 0.0f, uint32_t echoDelayMs = 0,
                  const std::vector<std::pair<uint32_t, float>>& room = {}) {
    qixsim::DeviceConfig in = qixsim::InputDeviceConfig(side.name + " microphone", 1, rate);
    in.uid = "qixcall-" + side.name + "-mic";
    in.bufferFrameSize = rate / 100;
    qixsim::DeviceConfig out = qixsim::OutputDeviceConfig(side.name + " speaker", 2, rate);
    out.uid = "qixcall-" + side.name + "-speaker";
    out.bufferFrameSize = rate / 100;
    side.mic = qixsim::AddDevice(in);
    side.speaker = qixsim::AddDevice(out);
    if (side.mic == 0 || side.speaker == 0) {
        error = side.name + ": the simulated devices could not be added";
        return false;
    }
    qixsim::SourcePtr talker = mic.empty() ? qixsim::MakeSilenceSource()
                                           : qixsim::SourcePtr(std::make_shared<qixsim::BufferSource>(mic, 1, rate, false));
    std::shared_ptr<qixsim::LoopbackPath> echo;
    if (echoGain > 0.0f) {
        const uint32_t bulk = std::min<uint32_t>(echoDelayMs, 1000) * rate / 1000;
        std::vector<qixsim::EchoTap> taps;
        for (const auto& r : room) taps.push_back({bulk + std::min<uint32_t>(r.first, rate), echoGain * r.second});
        if (taps.empty()) taps.push_back({bulk, echoGain});
        echo = std::make_shared<qixsim::LoopbackPath>(std::move(taps));
        talker = qixsim::MakeMixSource({talker, echo});
    }
    qixsim::SetInputSource(side.mic, std::make_shared<TimedSource>(talker, side.micPort));
    side.speakerBuffer = std::make_shared<qixsim::BufferSink>();
    std::vector<qixsim::SinkPtr> sinks{side.speakerBuffer};
    if (echo) sinks.push_back(echo);
    if (!wavPath.empty()) {
        side.speakerWav = qixsim::MakeWavFileSink(wavPath);
        sinks.push_back(side.speakerWav);
    }
    qixsim::SetOutputSink(side.speaker, std::make_shared<TimedSink>(qixsim::MakeTeeSink(sinks), side.speakerPort));
    return true;
}

bool FindCodec(IQixAudioEngine* engine, int payloadType, tagQixAECodecInst& codec) {
    const int n = engine->GetNumberOfCodecs();
    for (int i = 0; i < n; ++i) {
        tagQixAECodecInst c{};
        if (engine->GetCodec(i, c) == 0 && c.pltype == payloadType) {
            codec = c;
            return true;
        }
    }
    return false;
}

bool StartSide(Side& side, uint32_t rate, uint32_t callId, uint32_t ssrc, SimNetwork& outgoing, std::string& error,
               int payloadType, int bitRate, bool echoCanceller, bool sendNr, bool rxSe) {
    int rc = CreateAudioEngineInst(&side.engine, static_cast<int>(rate), false, callId);
    if (rc != 0 || side.engine == nullptr) {
        error = side.name + ": CreateAudioEngineInst failed (" + Hex(rc) + ")";
        return false;
    }
    if (!Check(side.engine->Init(), "Init", side, error)) return false;
    if (!echoCanceller && !Check(side.engine->SetECStatus(false, QIX_EC_MODE_DEFAULT), "SetECStatus", side, error))
        return false;
    QixAEdeviceID mic = DeviceRecord(0, side.mic, side.name + " microphone", "qixcall-" + side.name + "-mic", rate);
    QixAEdeviceID spk =
        DeviceRecord(1, side.speaker, side.name + " speaker", "qixcall-" + side.name + "-speaker", rate);
    if (!Check(side.engine->SetRecordDevice(&mic), "SetRecordDevice", side, error)) return false;
    if (!Check(side.engine->SetPlaybackDevice(&spk), "SetPlaybackDevice", side, error)) return false;
    side.sendId = side.engine->CreateRecordChannel(ssrc);
    if (side.sendId < 0) {
        error = side.name + ": CreateRecordChannel failed (" + Hex(side.sendId) + ")";
        return false;
    }
    tagQixAECodecInst codec{};
    if (!FindCodec(side.engine, payloadType, codec)) {
        error = side.name + ": the engine lists no codec of payload type " + std::to_string(payloadType);
        return false;
    }
    if (bitRate > 0) codec.rate = bitRate;
    if (!Check(side.engine->SetSendCodec(side.sendId, codec, false), "SetSendCodec", side, error)) return false;
    // Packets leave only through the transports added to the channel's list;
    // SetSendTransport records a single pointer the send road never reads.
    side.transport = std::make_unique<NetworkTransport>(outgoing);
    if (!Check(side.engine->AddSendTransport(side.sendId, side.transport.get()), "AddSendTransport", side, error))
        return false;
    side.receiveId = side.engine->CreatePlaybackChannel();
    if (side.receiveId < 0) {
        error = side.name + ": CreatePlaybackChannel failed (" + Hex(side.receiveId) + ")";
        return false;
    }
    if (sendNr && !Check(side.engine->SetBNRStatus(true), "SetBNRStatus", side, error)) return false;
    if (rxSe && (!Check(side.engine->SetRxCapabilityBNRStatus(true), "SetRxCapabilityBNRStatus", side, error) ||
                 !Check(side.engine->SetRxSpeechEnhancementsStatus(true), "SetRxSpeechEnhancementsStatus", side, error)))
        return false;
    if (!Check(side.engine->StartPlayback(side.receiveId), "StartPlayback", side, error)) return false;
    if (!Check(side.engine->StartPlaybackEngine(), "StartPlaybackEngine", side, error)) return false;
    if (!Check(side.engine->StartSend(side.sendId), "StartSend", side, error)) return false;
    return true;
}

void StopSide(Side& side) {
    if (side.engine == nullptr) return;
    if (side.sendId >= 0) side.engine->StopSend(side.sendId);
    side.engine->StopPlaybackEngine();
    if (side.receiveId >= 0) side.engine->StopPlayback(side.receiveId);
    side.engine->Terminate();
    DeleteAudioEngineInst(side.engine);
    side.engine = nullptr;
}

// The receiver's figures, and what it played against the packets due by
// endMs (the call's last step).
void Summarise(Side& receiver, SimNetwork& net, const NetworkSettings& settings, uint64_t endMs,
               DirectionSummary& out) {
    out.network = net.Counters();
    if (receiver.engine == nullptr || receiver.receiveId < 0) return;
    QIXAEEmos emos{};
    if (receiver.engine->GetPlayChannelEMOS(receiver.receiveId, emos) == 0) {
        out.jitterBufferDelayMs = emos.fAverageDelay;
        out.lossRatePercent = emos.fLossRate;
        out.mos = emos.fMosType0;
    }
    audio_jitter_buffer::AudioConcealmentInfo info;
    if (receiver.engine->GetConcealmentInfo(info, false) == 0) {
        out.lostPackets = info.m_ulLostPackets;
        out.concealedPackets = info.m_ulConcealedPackets;
        out.concealedMs = info.m_ulConcealedTime;
    }
    unsigned received = 0, decoded = 0, failed = 0;
    if (receiver.engine->GetAllChannelsReceivedPacketsStatistics(received, decoded, failed) == 0)
        out.playedPackets = decoded;
    const double jitterBufferMs = out.jitterBufferDelayMs >= 0 ? out.jitterBufferDelayMs : 60.0;
    const double allowanceMs = settings.delayMs + settings.jitterMs + (settings.reorderPercent > 0 ? 40.0 : 0.0) +
                               jitterBufferMs + 30.0;
    const uint64_t allowance = static_cast<uint64_t>(std::ceil(allowanceMs));
    out.duePackets = endMs >= allowance ? static_cast<int64_t>(net.SentBy(endMs - allowance)) : 0;
    if (out.duePackets <= 0 || out.playedPackets < 0) return;
    const double due = static_cast<double>(out.duePackets);
    const int64_t rebuilt = out.concealedPackets >= 0 ? std::max<int64_t>(0, out.lostPackets - out.concealedPackets) : 0;
    const int64_t unplayed = std::max<int64_t>(0, out.duePackets - out.playedPackets);
    out.callLossPercent = 100.0 * static_cast<double>(unplayed) / due;
    out.residualLossPercent = 100.0 * static_cast<double>(std::max<int64_t>(0, unplayed - rebuilt)) / due;
    out.callMos = CAudioEMOS().ComputeEMOS(EMOS_PESQ, static_cast<float>(jitterBufferMs),
                                           static_cast<float>(out.callLossPercent)).second;
}

// Why a receiver's side of the call carried nothing ("" when it did).
std::string NothingReceived(const char* receiver, const char* sender, const DirectionSummary& d) {
    const std::string sent = std::to_string(d.network.sent);
    if (d.network.sent == 0) return "";
    if (d.network.delivered == 0)
        return std::string(receiver) + " received none of the " + sent + " packets " + sender + " sent (" +
               std::to_string(d.network.lost) + " lost, " + std::to_string(d.network.sent - d.network.lost) +
               " still in flight at the end)";
    if (d.duePackets > 0 && d.playedPackets == 0)
        return std::string(receiver) + " played none of the " + std::to_string(d.duePackets) + " packets due (" +
               std::to_string(d.network.delivered) + " of " + sent + " arrived)";
    return "";
}

// The mouth-to-ear lag of mic at speaker, searched up to the network's
// longest delay plus 500 ms, over at most 20 s from the second second on.
void MeasureMouthToEar(const std::vector<float>& mic, const std::vector<float>& speaker, uint32_t rate,
                       const NetworkSettings& net, DirectionSummary& out) {
    const size_t skip = rate;
    if (mic.empty() || speaker.size() <= skip) return;
    double peak = 0;
    for (float v : mic) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    if (peak <= 0) return;
    const size_t window = std::min(speaker.size(), skip + 20 * static_cast<size_t>(rate));
    const std::vector<float> heard(speaker.begin(), speaker.begin() + static_cast<long>(window));
    // A silent speaker has no lag to tell.
    if (std::all_of(heard.begin() + static_cast<long>(skip), heard.end(), [](float v) { return v == 0.0f; })) return;
    const long maxLag = static_cast<long>((net.delayMs + net.jitterMs + 500.0) * rate / 1000.0);
    const Alignment al = Align(mic, heard, maxLag, skip);
    out.mouthToEarMs = 1000.0 * static_cast<double>(al.lag) / rate;
    out.correlation = al.correlation;
}

// The /proc folders of this process's threads whose name starts with prefix.
std::vector<std::string> ThreadsNamed(const std::string& prefix) {
    std::vector<std::string> found;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return found;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(base);
    }
    closedir(dir);
    return found;
}

// CPU time (ns) of this process's threads whose name starts with prefix.
uint64_t ThreadCpuNs(const std::string& prefix) {
    uint64_t total = 0;
    for (const std::string& base : ThreadsNamed(prefix)) {
        std::ifstream sched(base + "/schedstat");
        uint64_t ns = 0;
        if (sched >> ns) total += ns;
    }
    return total;
}

std::vector<float> MonoOf(const qixsim::BufferSink& sink) {
    const std::vector<float> s = sink.Samples();
    const uint32_t ch = std::max<uint32_t>(1, sink.Channels());
    std::vector<float> mono(s.size() / ch);
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0;
        for (uint32_t c = 0; c < ch; ++c) sum += s[i * ch + c];
        mono[i] = static_cast<float>(sum / ch);
    }
    return mono;
}

// The engines' encoder threads ("a-enc..."), by their /proc stat files.
struct EncoderThreads {
    std::vector<std::string> stats;
    bool placed = false;  // the encoders get `cpus`
    cpu_set_t cpus{};
};

// Holds the calling thread on the CPU it runs on and gives `e`'s encoder
// threads the rest of its allowed set; the destructor puts the caller's set
// back. Does nothing with a single allowed CPU.
class SteppingCpu {
public:
    SteppingCpu(bool wanted, EncoderThreads& e) {
        if (!wanted || sched_getaffinity(0, sizeof m_all, &m_all) != 0 || CPU_COUNT(&m_all) < 2) return;
        const int cpu = sched_getcpu();
        if (cpu < 0 || !CPU_ISSET(cpu, &m_all)) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        m_held = true;
        e.cpus = m_all;
        CPU_CLR(cpu, &e.cpus);
        e.placed = true;
    }
    ~SteppingCpu() {
        if (m_held) sched_setaffinity(0, sizeof m_all, &m_all);
    }
    SteppingCpu(const SteppingCpu&) = delete;
    SteppingCpu& operator=(const SteppingCpu&) = delete;

private:
    cpu_set_t m_all{};
    bool m_held = false;
};

// The process-wide settings values a call rewrites: stopping a send stores
// the record channel's AEC type as the default, and storing the alpha type
// also stores NS type 4, the DAGC type pair {4, 4} and the speaker raw-data
// mode off. The next engine of the process starts from those (its speaker
// DAGC on, for one), so a second call would not be the call the tool makes
// in a fresh process. Saved before a call, put back after it.
class StoreSnapshot {
public:
    // id: the call id the store takes when this is the process's first use.
    explicit StoreSnapshot(uint32_t id) : m_store(CAudioDefaultSettings::getInstance(id)) {
        m_aec = m_store->getAECType(true);
        m_aecComm = m_store->getAECType(false);
        m_ns = m_store->getNSType();
        m_rawMic = m_store->IsRawDataModeForMic();
        m_rawSpk = m_store->IsRawDataModeForSpk();
        if (const tagDagcTypeSettings* pair = m_store->getDAGCTypeParameters()) {
            m_pair = *pair;
            m_hasPair = true;
        }
    }
    ~StoreSnapshot() {
        m_store->setAECType(m_aec, true);
        m_store->setAECType(m_aecComm, false);
        m_store->setNSType(m_ns);
        if (m_hasPair) m_store->setDAGCTypeParameters(&m_pair);
        m_store->SetRawDataModeForMic(m_rawMic);
        m_store->SetRawDataModeForSpk(m_rawSpk);
    }
    StoreSnapshot(const StoreSnapshot&) = delete;
    StoreSnapshot& operator=(const StoreSnapshot&) = delete;

private:
    CAudioDefaultSettings* m_store;
    AudioAECAlgorithmType m_aec{}, m_aecComm{};
    tagNSType m_ns{};
    bool m_rawMic = false, m_rawSpk = false;
    tagDagcTypeSettings m_pair{};
    bool m_hasPair = false;
};

bool ThreadRunnable(const std::string& statPath, bool& gone) {
    std::ifstream f(statPath);
    std::string line;
    if (!std::getline(f, line)) {
        gone = true;
        return false;
    }
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'R';
}

void FindEncoders(EncoderThreads& e) {
    e.stats.clear();
    for (const std::string& base : ThreadsNamed("a-enc")) {
        e.stats.push_back(base + "/stat");
        if (e.placed) {
            const pid_t tid = static_cast<pid_t>(std::strtol(base.c_str() + base.rfind('/') + 1, nullptr, 10));
            sched_setaffinity(tid, sizeof e.cpus, &e.cpus);
        }
    }
}

// Stepped, the microphone cycle only queues the frame and wakes its encoder
// thread: wait until every encoder thread is blocked again (its queue done),
// so that a packet leaves in the step of its frame however loaded the
// machine is; at most 50 ms of real time a step.
void WaitForEncoders(EncoderThreads& e) {
    if (e.stats.empty()) FindEncoders(e);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    for (;;) {
        bool busy = false, gone = false;
        for (const std::string& st : e.stats) busy = ThreadRunnable(st, gone) || busy;
        if (gone) FindEncoders(e);
        if (!busy || std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// At most 2 s of real time.
void WaitForDevices(std::initializer_list<AudioDeviceID> devices) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (AudioDeviceID d : devices)
        while (!qixsim::DeviceRunning(d) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// One device cycle on this thread: its wall time and this thread's CPU
// time, each less the time in the device's own port, added to the sums.
void StepTimed(AudioDeviceID device, const PortTime& port, double& wallNs, double& cpuNs) {
    const uint64_t pw0 = port.wallNs.load(std::memory_order_relaxed), pc0 = port.cpuNs.load(std::memory_order_relaxed);
    const uint64_t t0 = SteadyNs(), c0 = ThisThreadCpuNs();
    qixsim::StepDevice(device, 1);
    const uint64_t c1 = ThisThreadCpuNs();
    const uint64_t wall = SteadyNs() - t0, cpu = c1 - c0;
    const uint64_t pw = port.wallNs.load(std::memory_order_relaxed) - pw0, pc = port.cpuNs.load(std::memory_order_relaxed) - pc0;
    wallNs += static_cast<double>(wall > pw ? wall - pw : 0);
    cpuNs += static_cast<double>(cpu > pc ? cpu - pc : 0);
}

// StepTimed, also adding the stepping thread's run-queue wait over the
// cycle to waitNs (read outside the timed part).
void StepTimed(AudioDeviceID device, const PortTime& port, double& wallNs, double& cpuNs, const RunQueueWait& rq,
               double& waitNs) {
    const uint64_t w0 = rq.Ns();
    StepTimed(device, port, wallNs, cpuNs);
    const uint64_t w1 = rq.Ns();
    waitNs += static_cast<double>(w1 > w0 ? w1 - w0 : 0);
}

}  // namespace

// The speech model where the build has its fitted codebooks, else the
// envelope test model.
const char* DefaultModelFolder() {
#ifdef QIX_CODEC_SPEECH_MODEL_DIR
    return QIX_CODEC_SPEECH_MODEL_DIR;
#else
    return QIX_CODEC_ENVELOPE_MODEL_DIR;
#endif
}

bool SendCodecAvailable(int payloadType, std::string& why) {
    tagQixAECodecInst codec{};
    bool listed = false;
    for (int i = 0; i < kQixAECodecTableRowCount && !listed; ++i)
        listed = QixAECodecTableFill(i, &codec) && codec.pltype == payloadType;
    if (!listed) {
        why = "payload type " + std::to_string(payloadType) + ": no codec (the codec table lists none)";
        return false;
    }
    IQixAECodec* instance = nullptr;
    const int rc = CreateQixAECodecInstanceWithCID(&instance, codec, 0, 0);
    const bool made = rc == 0 && instance != nullptr;
    if (instance != nullptr) DestroyQixAECodecInstance(instance);
    if (!made) {
        why = std::string(codec.plname) + " (payload type " + std::to_string(payloadType) +
              "): no codec (this build's codec library makes none" +
              (rc != 0 ? ", error " + std::to_string(rc) : std::string()) + ")";
        return false;
    }
    return true;
}

namespace {

// What a model-file load result says, in words.
std::string LoadResultText(int r) {
    struct Row {
        int code;
        const char* text;
    };
    static constexpr Row kErrors[] = {
        {kCodecLoadBadFile, "not a model file (cannot be read, short header or wrong magic)"},
        {kCodecLoadBadMarker, "a marker is not 0x12345678"},
        {kCodecLoadBadChunk, "a chunk header is short or its magic wrong"},
        {kCodecLoadBadRecord, "a record is short or out of sequence"},
        {kCodecLoadBadType, "a record's type is above 4"},
        {kCodecLoadType2, "a record's type is 2"},
        {kCodecLoadShortData, "a record's data is cut short"},
        {kCodecLoadOutOfBounds, "a record lies outside its model's buffer"},
        {kCodecLoadNonFinite, "a float weight is NaN or infinite"},
    };
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(r));
    for (const Row& e : kErrors)
        if (r == e.code) return std::string(e.text) + " (" + code + ")";
    if (r & 0x8000) return std::string("refused by the codec's reader (") + code + ")";
    std::string flags;
    if (r & kCodecLoadAlreadyLoaded) flags += ", a model already loaded";
    if (r & kCodecLoadUnknownModel) flags += ", a model unknown to the codec skipped";
    if (r & kCodecLoadResolverError) flags += ", a model the codec could not place skipped";
    return flags.empty() ? std::string("loaded") : "loaded" + flags + " (" + code + ")";
}

}  // namespace

bool CheckModelFolder(const std::string& folder, std::string& why) {
    const tagQixAENeuralCodecApi* api = QixAEGetNeuralCodecApi();
    const uint32_t both = kQixAENeuralEncoderModels | kQixAENeuralDecoderModels;
    if (api == nullptr || api->modelsComplete(both) != 0) return true;  // no codec to load, or loaded
    const std::string shown = "model folder " + folder;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        why = shown + ": cannot open it (" + std::strerror(errno) + ")";
        return false;
    }
    std::vector<std::string> files;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0 && lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            files.push_back(name);
    }
    closedir(dir);
    if (files.empty()) {
        why = shown + ": no .bin model file in it";
        return false;
    }
    std::string loads;
    for (const std::string& name : files) {
        const std::string path = folder + "/" + name;
        const int r = api->loadModelFile(path.c_str(), 0, 0, 0);
        if (r & 0x8000) {
            why = "model file " + path + ": " + LoadResultText(r);
            return false;
        }
        loads += (loads.empty() ? "" : "; ") + name + ": " + LoadResultText(r);
        if (api->modelsComplete(both) != 0) return true;
    }
    const bool enc = api->modelsComplete(kQixAENeuralEncoderModels) != 0;
    const bool dec = api->modelsComplete(kQixAENeuralDecoderModels) != 0;
    why = shown + ": its files leave the codec's " +
          (!enc && !dec ? "encoder and decoder models" : !enc ? "encoder models" : "decoder models") +
          " incomplete (" + loads + ")";
    return false;
}

bool RunCall(const CallSettings& settings, CallResult& result) {
    result = CallResult{};
    result.rateHz = settings.rateHz;
    if (!SendCodecAvailable(settings.sendPayloadType, result.error)) return false;
    const double seconds = std::min(3600.0, std::max(0.1, settings.seconds));
    const bool stepped = !settings.realTime;

    qixsim::Reset();
    qixsim::SetDefaultClockMode(stepped ? qixsim::ClockMode::Stepped : qixsim::ClockMode::RealTime);
    // Only the device's calls into the engine are marked, not the simulated
    // device's own source, sink and locks.
    if (stepped && settings.deviceCycleScope) {
        qixsim::SetClientCallScope(
            [](void* scope, bool begin) { (*static_cast<const std::function<void(bool)>*>(scope))(begin); },
            const_cast<std::function<void(bool)>*>(&settings.deviceCycleScope));
    }
    // Stepped, the engines' timers (the 1 s device watchdog, which also sums
    // the receivers' concealment) run on call time: each step fires those due.
    // The wall clock moves with them too: the senders rebase their RTP
    // timestamps on it, and a call that runs faster than real time would
    // otherwise see its timestamps jump back every two seconds.
    const bool timersWereManual = CMrTimerService::IsManualMode();
    const MrWallTime wallStartTime = mr_get_wall_time();
    auto setWall = [&wallStartTime](uint64_t callUs) {
        const int64_t us = wallStartTime.usec + static_cast<int64_t>(callUs);
        mr_set_mock_wall_time(wallStartTime.sec + us / 1000000, us % 1000000);
    };
    if (stepped) {
        set_mock_time(0);
        setWall(0);
        CMrTimerService::SetManualMode(true);
    }
    InitAudioModule();
    // Every call starts from the settings the process started with.
    const StoreSnapshot storeAtStart(kCallIdA);
    // The model folder reaches the engines through their configuration
    // subscription, before they start; the call's value goes with the call.
    struct ModelFolder {
        explicit ModelFolder(const std::string& folder) : set(!folder.empty()) {
            if (set) tavStore::TavConfigStore::Publish("orbian_model_path", tavStore::ConfigData(folder));
        }
        ~ModelFolder() {
            if (set) tavStore::TavConfigStore::ClearConfig("orbian_model_path");
        }
        bool set;
    } modelFolder(!settings.modelFolder.empty() ? settings.modelFolder
                  : settings.sendPayloadType == 105 || settings.sendPayloadType == 106 ? DefaultModelFolder()
                                                                                      : std::string());

    SimNetwork aToB(settings.aToB);
    SimNetwork bToA(settings.bToA);
    SdkStageCost sdkCost;  // before the engines make their sessions
    Side a;
    a.name = "A";
    Side b;
    b.name = "B";
    std::string& error = result.error;
    bool ok = SetUpDevices(a, settings.rateHz, settings.micA, settings.speakerWavA, error, settings.echoGainA,
                           settings.echoDelayMsA, settings.echoRoomA) &&
              SetUpDevices(b, settings.rateHz, settings.micB, settings.speakerWavB, error) &&
              StartSide(a, settings.rateHz, kCallIdA, 0x1A2B3C01u, aToB, error, settings.sendPayloadType,
                        settings.sendBitRate, settings.echoCancellerA, settings.sendNoiseRemoval, settings.receiveEnhancement) &&
              StartSide(b, settings.rateHz, kCallIdB, 0x1A2B3C02u, bToA, error, settings.sendPayloadType,
                        settings.sendBitRate, true, settings.sendNoiseRemoval, settings.receiveEnhancement);
    if (a.engine != nullptr) result.workingRateHzA = a.engine->GetInternalSampleRate();

    // The engines start their devices on their own threads: the call's
    // first step must find all four running, else a device that starts a
    // step late shifts its recording against call time by that step.
    if (ok && stepped) WaitForDevices({a.mic, a.speaker, b.mic, b.speaker});
    std::atomic<bool> controlStop{false};
    std::thread control;
    if (ok && settings.controlThread) {
        control = std::thread([&] { settings.controlThread(*a.engine, *b.engine, controlStop); });
    }
    const uint64_t encodeStartA = ThreadCpuNs("a-enc");
    EncoderThreads encoders;
    const SteppingCpu steppingCpu(stepped && settings.encodersOffSteppingCpu, encoders);
    if (encoders.placed) FindEncoders(encoders);  // before the first frame wakes them
    const RunQueueWait runQueue;  // this (the stepping) thread's
    const long totalSteps = static_cast<long>(seconds * 1000.0 / kStepMs + 0.5);
    long step = 0;
    const auto wallStart = std::chrono::steady_clock::now();
    for (; ok && step < totalSteps; ++step) {
        uint64_t now;
        if (stepped) {
            advance_mock_time(kStepMs * 1000);
            setWall(get_mock_time());
            now = get_tick_count();
            StepTimed(a.mic, *a.micPort, a.captureNs, a.captureCpuNs, runQueue, a.captureWaitNs);
            StepTimed(b.mic, *b.micPort, b.captureNs, b.captureCpuNs, runQueue, b.captureWaitNs);
            // The encoder threads run beside us: let them finish the frame.
            WaitForEncoders(encoders);
        } else {
            std::this_thread::sleep_until(wallStart + std::chrono::milliseconds((step + 1) * kStepMs));
            now = get_tick_count();
        }
        aToB.DeliverDue(now, [&](QIX_RtpMediaData& p) { b.engine->ReceivedRTPPacket(b.receiveId, &p, false, nullptr); });
        bToA.DeliverDue(now, [&](QIX_RtpMediaData& p) { a.engine->ReceivedRTPPacket(a.receiveId, &p, false, nullptr); });
        if (stepped) {
            StepTimed(a.speaker, *a.speakerPort, a.renderNs, a.renderCpuNs);
            StepTimed(b.speaker, *b.speakerPort, b.renderNs, b.renderCpuNs);
            CMrTimerService::FireDue();
        }
        if (settings.progress && (step + 1) % (1000 / kStepMs) == 0) {
            CallProgress p;
            p.seconds = (step + 1) * kStepMs / 1000.0;
            p.packetsAtoB = aToB.Counters().sent;
            p.packetsBtoA = bToA.Counters().sent;
            p.receivedB = aToB.Counters().delivered;
            p.receivedA = bToA.Counters().delivered;
            settings.progress(p);
        }
    }
    controlStop.store(true);
    if (control.joinable()) control.join();
    result.steps = static_cast<double>(step);
    const double encodeNs = static_cast<double>(ThreadCpuNs("a-enc") - encodeStartA);

    if (ok) {
        const uint64_t endMs = get_tick_count();
        Summarise(b, aToB, settings.aToB, endMs, result.aToB);
        Summarise(a, bToA, settings.bToA, endMs, result.bToA);
        const std::string nothingAtB = NothingReceived("B", "A", result.aToB);
        const std::string nothingAtA = NothingReceived("A", "B", result.bToA);
        if (aToB.Counters().sent == 0) {
            error = "A sent no packets: the send road did not run";
            ok = false;
        } else if (!nothingAtB.empty() || !nothingAtA.empty()) {
            error = !nothingAtB.empty() ? nothingAtB : nothingAtA;
            ok = false;
        } else if (aToB.Counters().delivered > 0 && b.speakerBuffer->Frames() == 0) {
            error = "B played nothing although packets arrived";
            ok = false;
        }
    } else {
        result.aToB.network = aToB.Counters();
        result.bToA.network = bToA.Counters();
    }
    if (step > 0 && stepped) {
        result.captureUsPerFrameA = a.captureNs / step / 1000.0;
        result.captureUsPerFrameB = b.captureNs / step / 1000.0;
        result.renderUsPerFrameA = a.renderNs / step / 1000.0;
        result.renderUsPerFrameB = b.renderNs / step / 1000.0;
        result.captureCpuUsPerFrameA = a.captureCpuNs / step / 1000.0;
        result.captureCpuUsPerFrameB = b.captureCpuNs / step / 1000.0;
        result.captureWaitUsPerFrameA = a.captureWaitNs / step / 1000.0;
        result.captureWaitUsPerFrameB = b.captureWaitNs / step / 1000.0;
        result.renderCpuUsPerFrameA = a.renderCpuNs / step / 1000.0;
        result.renderCpuUsPerFrameB = b.renderCpuNs / step / 1000.0;
        // Both engines' encoder threads share the prefix; each did the same
        // amount of work, so half each is the honest split we can make.
        result.encodeUsPerFrameA = result.encodeUsPerFrameB = encodeNs / 2.0 / step / 1000.0;
    }

    StopSide(a);
    StopSide(b);
    result.sendNrUsPer10ms = sdkCost.SendUsPer10ms();
    result.rxSeUsPer10ms = sdkCost.ReceiveUsPer10ms();
    result.sendNrUnits = sdkCost.SendUnits();
    result.rxSeUnits = sdkCost.ReceiveUnits();
    UninitAudioModule();
    if (a.speakerWav) a.speakerWav->Close();
    if (b.speakerWav) b.speakerWav->Close();
    if (a.speakerWav && a.speakerWav->Failed() && ok) {
        error = "cannot write " + settings.speakerWavA;
        ok = false;
    }
    if (b.speakerWav && b.speakerWav->Failed() && ok) {
        error = "cannot write " + settings.speakerWavB;
        ok = false;
    }
    if (a.speakerBuffer) result.speakerA = MonoOf(*a.speakerBuffer);
    if (b.speakerBuffer) result.speakerB = MonoOf(*b.speakerBuffer);
    MeasureMouthToEar(settings.micA, result.speakerB, settings.rateHz, settings.aToB, result.aToB);
    MeasureMouthToEar(settings.micB, result.speakerA, settings.rateHz, settings.bToA, result.bToA);
    qixsim::Reset();
    qixsim::SetClientCallScope(nullptr, nullptr);
    if (stepped) {
        CMrTimerService::SetManualMode(timersWereManual);
        mr_clear_mock_wall_time();
        clear_mock_time();
    }
    return ok;
}

Alignment Align(const std::vector<float>& sent, const std::vector<float>& received, long maxLag, size_t skip) {
    Alignment best;
    if (sent.empty() || received.size() <= skip) return best;
    // Coarse search on 8:1 block means, then the exact lag around it.
    constexpr long kDecim = 8;
    auto decimate = [](const std::vector<float>& x) {
        std::vector<float> d(x.size() / kDecim);
        for (size_t i = 0; i < d.size(); ++i) {
            float s = 0;
            for (long k = 0; k < kDecim; ++k) s += x[i * kDecim + static_cast<size_t>(k)];
            d[i] = s / kDecim;
        }
        return d;
    };
    auto corr = [](const std::vector<float>& s, const std::vector<float>& r, long lag, size_t from) {
        double sr = 0, ss = 0, rr = 0;
        for (size_t i = from; i < r.size(); ++i) {
            const long j = static_cast<long>(i) - lag;
            if (j < 0) continue;
            if (static_cast<size_t>(j) >= s.size()) break;
            sr += static_cast<double>(s[static_cast<size_t>(j)]) * r[i];
            ss += static_cast<double>(s[static_cast<size_t>(j)]) * s[static_cast<size_t>(j)];
            rr += static_cast<double>(r[i]) * r[i];
        }
        return (ss > 0 && rr > 0) ? sr / std::sqrt(ss * rr) : 0.0;
    };
    const std::vector<float> ds = decimate(sent), dr = decimate(received);
    long coarse = 0;
    double coarseC = -2;
    for (long lag = 0; lag <= maxLag / kDecim; ++lag) {
        const double c = corr(ds, dr, lag, skip / kDecim);
        if (c > coarseC) {
            coarseC = c;
            coarse = lag;
        }
    }
    best.correlation = -2;
    for (long lag = std::max(0L, coarse * kDecim - 2 * kDecim); lag <= std::min(maxLag, coarse * kDecim + 2 * kDecim);
         ++lag) {
        const double c = corr(sent, received, lag, skip);
        if (c > best.correlation) {
            best.correlation = c;
            best.lag = lag;
        }
    }
    if (best.correlation < -1) best.correlation = 0;
    return best;
}

}  // namespace qixcall
