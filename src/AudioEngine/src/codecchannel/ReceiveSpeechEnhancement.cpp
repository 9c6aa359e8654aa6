/*
 * Runs received audio blocks through a speech-SDK session for either call noise removal or speech
 * enhancement, and gathers cost, SNR and power figures from it. The render thread asks a builder
 * for a session through RequestBuild, passes audio unchanged while it is made, and adopts the
 * result in TakeBuilt. Both kinds share one handle, one job record and one block counter. Control
 * calls set atomic switches that later blocks read, and take m_instanceLock to change the path or
 * quality of a live session. The builder creates and destroys sessions under that same lock.
 */
#include "codecchannel/ReceiveSpeechEnhancement.h"

#include <cmath>
#include <cstring>

#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "codecchannel/SdkSessionBuilder.h"
#include "foundation/CpuFeatures.h"
#include "moru/MrTime.h"
#include "speechsdk/runtime/TessarineApi.h"

namespace {

// Offsets of the receive call noise-removal fields inside the record's
// reserved bytes at 36: the switch @36, the SNR-enabled flag @37, the
// average SNR (f64) @40.
constexpr size_t kCallBnrSwitchAt = 36;
constexpr size_t kSnrEnabledAt = 37;
constexpr size_t kAverageSnrAt = 40;
// Only the start of the reserved bytes is pinned here; the other two offsets are plain numbers
// that must move with it. The f64 at 40 fills bytes 40 to 47.
static_assert(offsetof(QixAEChannelMetricsInfo, reserved36) == kCallBnrSwitchAt, "record layout");
constexpr int kCallBnrReportSize = 112;

}  // namespace

// Value initialisation zeroes the whole record, reserved bytes included, so fields a caller leaves
// alone go out as 0, apart from the two status fields, which go out as -1.
QixAEChannelMetricsInfo ReceiveSpeechEnhancement::DefaultMetrics() {
    QixAEChannelMetricsInfo r{};
    r.noise_removal_status = -1;
    r.talker_mode_status = -1;
    return r;
}

ReceiveSpeechEnhancement::ReceiveSpeechEnhancement(IReceiveSpeechEnhancementHost& host,
                                                   CQixAePlaybackUnderrunMonitor& underrun)
    : m_host(host),
      m_underrun(underrun),
      m_out(kMaxBlockSamples, 0),
      m_remote(DefaultMetrics()),
      m_builder(new SdkSessionBuilder([this] { BuildSession(); })) {}

// The builder goes first because its callback uses this object and m_job. After that no other
// thread runs BuildSession, and a session can sit in three places: the job's old slot, its result
// slot, or the live handle.
ReceiveSpeechEnhancement::~ReceiveSpeechEnhancement() {
    m_builder.reset();  // waits for a build in progress
    std::lock_guard<std::mutex> lock(m_instanceLock);
    // A request the builder never took still holds the old session; a build
    // nobody took holds its result.
    if (m_job.old) Tessarine().Destroy(m_job.old);
    if (m_job.result) Tessarine().Destroy(m_job.result);
    DestroyLocked();
}

void ReceiveSpeechEnhancement::SetInlineBuildForTesting(bool on) { m_builder->SetInlineForTesting(on); }
bool ReceiveSpeechEnhancement::WaitBuiltForTesting() { return m_builder->WaitBuiltForTest(std::chrono::seconds(10)); }
void ReceiveSpeechEnhancement::HoldBuilderForTesting(bool hold) { m_builder->HoldForTest(hold); }
int ReceiveSpeechEnhancement::OffThreadBuildsForTesting() const { return m_builder->OffThreadBuildsForTest(); }

// Must run on the render thread. Idle is tested before m_job is written because the builder reads
// and writes that same record during a build. A false return from this test leaves the job and the
// live session as they were.
bool ReceiveSpeechEnhancement::RequestBuild(const BuildJob& job) {
    if (!m_builder->Idle()) return false;
    m_job = job;
    // The render thread lets go of the session now: from here on only the
    // builder touches it (under the session lock, against the path calls).
    m_job.old = m_handle.exchange(nullptr, std::memory_order_acq_rel);
    // A destroy job returns from BuildSession without setting a result, so this null is what
    // TakeBuilt later publishes as the handle.
    m_job.result = nullptr;
    return m_builder->Request();
}

// Moves a finished build from m_job into m_handle. It returns true whenever a job was taken, even
// if that job failed or was a destroy, so callers must load the handle again to learn whether a
// session exists.
bool ReceiveSpeechEnhancement::TakeBuilt() {
    if (!m_builder->Take()) return false;
    se_session* h = m_job.result;
    m_job.result = nullptr;
    m_job.old = nullptr;
    // A destroy job also ends with a null result, so the kind is checked to keep an intended
    // teardown from being traced as a failed start.
    if (h == nullptr && m_job.kind == BuildKind::kEnhancement && m_job.trace) TraceSeInitFailed();
    if (h != nullptr) {
        if (m_job.kind == BuildKind::kCall) m_snrEnabled = true;
        if (m_job.kind == BuildKind::kEnhancement) {
            // Starting from the values read at build time means ProcessRxSpeechEnhancements traces
            // a switch only when the network or bypass state has changed since the session was
            // built.
            m_network = m_job.network;
            m_bypass = m_job.bypass;
        }
    }
    // The release store pairs with the acquire loads of the handle, so a thread that sees the
    // pointer also sees the set-up done before it.
    m_handle.store(h, std::memory_order_release);
    return true;
}

// Retires the live session through the builder, so the SDK's Destroy runs in BuildSession under
// the lock. The handle becomes null as soon as the request is accepted. If the builder is busy
// nothing changes, and a later block has to ask again.
void ReceiveSpeechEnhancement::RequestDestroy() {
    if (m_handle.load(std::memory_order_acquire) == nullptr) return;
    BuildJob job;
    job.kind = BuildKind::kDestroy;
    RequestBuild(job);
    TakeBuilt();
}

// The builder's callback, working on m_job alone. It destroys the old session before creating the
// new one, so the two do not exist side by side. The result stays in the job until TakeBuilt
// publishes it, and m_handle is not written here.
void ReceiveSpeechEnhancement::BuildSession() {
    const TessarineApi& sdk = Tessarine();
    BuildJob& job = m_job;
    se_session* h = nullptr;
    {
        // Control calls that change path or quality take this lock too, so they cannot be using
        // the old session while it is destroyed.
        std::lock_guard<std::mutex> lock(m_instanceLock);
        if (job.old) {
            sdk.Destroy(job.old);
            job.old = nullptr;
            // A new session starts on the SDK's own path: the next selection
            // applies the wanted path again.
            m_path.store(0, std::memory_order_relaxed);
        }
        if (job.kind == BuildKind::kDestroy) return;
        h = sdk.Initialize(job.rate, job.features, 0);
        if (h != nullptr && job.kind == BuildKind::kCall) {
            sdk.Enable_SNR(h);
            if (m_quality.load(std::memory_order_relaxed) != 1) {
                sdk.SelectQuality(h, 1);
                m_quality.store(1, std::memory_order_relaxed);
            }
        } else if (h != nullptr) {
            // The new session is passed in directly because m_handle is still null at this point.
            // The network and bypass state are read after the path is chosen, so they reflect that
            // choice.
            SelectPathLocked(h);
            job.network = sdk.Current_Network(h);
            job.bypass = static_cast<int>(sdk.BypassState(h));
        }
    }
    job.result = h;
    if (job.kind == BuildKind::kCall) {
        if (h != nullptr) {
            m_callFailTrace.Reset();
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxCallBNRInstance(),   Tessarine_Enable_SNR(m_RxCallBNRRVNSDKHandleP) Enabled.");
        }
        // A successful start is traced each time; a failed one only when the requester's limiter
        // allowed it, since a failing start is tried again on later blocks.
        if (h != nullptr || job.trace)
            QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "AudioMixerImpl::InitBNRInstance"
                                               << " BNR Module Initialized with: " << "feature mode = " << job.features
                                               << ", quality = " << m_quality.load(std::memory_order_relaxed)
                                               << ", samplerate = " << job.rate << ", framesize = " << job.frameMs
                                               << ", version = " << sdk.Version());
        return;
    }
    if (h == nullptr) return;
    m_seFailTrace.Reset();
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxSpeechEnhancementsInstance end, BNR Module Initialized with: "
                            << "codec type = " << job.payloadType << ", feature mode = " << job.features << ", path = "
                            << m_path.load(std::memory_order_relaxed) << ", network = " << job.network
                            << ", bypass state = " << job.bypass << ", pass music = "
                            << (m_passMusic.load(std::memory_order_relaxed) ? 1 : 0) << ", samplerate = " << job.rate
                            << ", framesize = " << job.frameMs << ", version = " << sdk.Version());
}

bool ReceiveSpeechEnhancement::DefaultAvx2Probe() { return QixAeIsAvxSupportAllowed() && QixAeCpuHasAvx2Fma(); }

void ReceiveSpeechEnhancement::SetAvx2ProbeForTesting(bool (*probe)()) {
    m_avx2Probe = probe ? probe : &DefaultAvx2Probe;
}

// The caller must hold m_instanceLock. Exchanging the handle to null first means no later load can
// pick up the session being destroyed.
void ReceiveSpeechEnhancement::DestroyLocked() {
    se_session* h = m_handle.exchange(nullptr, std::memory_order_acq_rel);
    if (h) Tessarine().Destroy(h);
    // A new session starts on the SDK's own path: the next selection applies
    // the wanted path again.
    m_path.store(0, std::memory_order_relaxed);
}

// Builds the SDK feature bits for a new session. For example, a 10 ms enhancement session with the
// AVX2 probe true, BWE and pass-music on and payload type 0 gives 0x1 | 0x800 | 0x1000 | 0x8000000
// | 0x2 = 0x8001803. The bits are fixed at Initialize, so a later change of these switches does
// not alter a running session's features.
uint32_t ReceiveSpeechEnhancement::FeatureMode(int frameMs, bool enhancement) const {
    uint32_t f = 0x1;
    if (frameMs == 10) f |= 0x800;
    if (!m_avx2Probe()) f |= 0x8000;
    if (enhancement) {
        f |= 0x1000;
        if (m_capBwe.load(std::memory_order_relaxed)) {
            if (m_passMusic.load(std::memory_order_relaxed)) f |= 0x8000000;
            const int32_t pt = m_host.RxSePayloadType();
            f |= (pt == 0 || pt == 8) ? 0x2 : 0x4;
        }
    }
    return f;
}

// Samples in 10 ms: 16000 gives 160 and 48000 gives 480. A rate below 100 would divide to 0 and
// leave the loop in ProcessBlocks without a step, so it falls back to 480, which matches the 48000
// used for a session when the media rate is 0.
uint32_t ReceiveSpeechEnhancement::BlockSamples() const {
    const uint32_t rate = m_host.RxSeMediaRate();
    return rate < 100 ? 480 : rate / 100;
}

// ---- control ---------------------------------------------------------------

void ReceiveSpeechEnhancement::EnableMeasureSNR(bool on) {
    m_measureSnr.store(on, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnableMeasureSNR Enabled = " << (on ? 1 : 0));
}

void ReceiveSpeechEnhancement::EnableRxCallBNR(bool on) {
    m_callBnr.store(on, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnableRxCallBNR Enabled = " << (on ? 1 : 0));
}

void ReceiveSpeechEnhancement::SetRxCapabilityBNR(bool on) {
    // The exchange returns the former value, so setting the same value twice neither traces nor
    // selects a path again.
    if (m_capBnr.exchange(on, std::memory_order_relaxed) == on) return;
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetRxCapabilityBNR to " << (on ? 1 : 0));
    SelectRxSpeechEnhancementsPath();
}

void ReceiveSpeechEnhancement::SetRxCapabilityBWE(bool on) {
    if (m_capBwe.exchange(on, std::memory_order_relaxed) == on) return;
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SetRxCapabilityBWE to " << (on ? 1 : 0));
    SelectRxSpeechEnhancementsPath();
}

void ReceiveSpeechEnhancement::EnableRxSpeechEnhancements(bool on) {
    if (m_se.exchange(on, std::memory_order_relaxed) == on) return;
    // The cycle counters restart on the change from off to on, not on switch-off, so the figures
    // of the last enabled period can still be read afterwards.
    if (on)
        for (auto& c : m_cycle) c.store(0, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EnableRxSpeechEnhancements, Enabled = " << (on ? 1 : 0));
    SelectRxSpeechEnhancementsPath();
}

// Without a live session the call does nothing and the mode is not remembered, so a caller that
// sets it before the session exists, or during a rebuild, has to set it again.
void ReceiveSpeechEnhancement::SwitchRxCallBNRPowerMode(int mode) {
    std::lock_guard<std::mutex> lock(m_instanceLock);
    se_session* h = m_handle.load(std::memory_order_acquire);
    if (mode == m_quality.load(std::memory_order_relaxed) || h == nullptr) return;
    Tessarine().SelectQuality(h, mode);
    m_quality.store(mode, std::memory_order_relaxed);
}

int ReceiveSpeechEnhancement::GetRxSpeechEnhancementsOneCycleStats(uint32_t& net1, uint32_t& net2, uint32_t& music,
                                                                   uint32_t& beep) const {
    // Counts each run as 20 ms and rounds to the nearest second: 130 runs give 2.6 + 0.5 = 3.1,
    // cut to 3.
    auto secs = [](uint64_t runs) { return static_cast<uint32_t>(static_cast<double>(runs) * 0.02 + 0.5); };
    net1 = secs(m_cycle[0].load(std::memory_order_relaxed));
    net2 = secs(m_cycle[1].load(std::memory_order_relaxed));
    music = secs(m_cycle[2].load(std::memory_order_relaxed));
    beep = secs(m_cycle[3].load(std::memory_order_relaxed));
    return 0;
}

void ReceiveSpeechEnhancement::SelectRxSpeechEnhancementsPath() {
    std::lock_guard<std::mutex> lock(m_instanceLock);
    SelectPathLocked(m_handle.load(std::memory_order_acquire));
}

// Needs m_instanceLock held, and takes the session as an argument so that BuildSession can use it
// before the handle is published. The enhancement switch outranks the rest: off gives 8. When on,
// no BWE gives 1; with BWE, payload type 0 or 8 gives 2 and other types give 4.
void ReceiveSpeechEnhancement::SelectPathLocked(se_session* h) {
    if (!m_capBnr.load(std::memory_order_relaxed)) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SelectRxSpeechEnhancementsPath, Basic BNR capability not supported, return.");
        return;
    }
    if (h == nullptr) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SelectRxSpeechEnhancementsPath(), RVNSDK is not yet initialized, return.");
        return;
    }
    uint32_t path;
    const int32_t pt = m_host.RxSePayloadType();
    if (!m_se.load(std::memory_order_relaxed)) path = 8;
    else if (!m_capBwe.load(std::memory_order_relaxed)) path = 1;
    else if (pt == 0 || pt == 8) path = 2;
    else path = 4;
    const uint32_t previous = m_path.load(std::memory_order_relaxed);
    // None of the choices above is 0, so resetting m_path to 0 with each destroyed session makes
    // this test pass for the next one and the path is sent to it.
    if (path == previous) return;
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::SelectRxSpeechEnhancementsPath, BNR path(0:BNR, 1:LP, 2:HP, 3:LP_BWE, 4:AUTO, 8:NO_PROC) changed"
                            << ", previous path = " << previous << ", current path = " << path);
    Tessarine().SelectAudioPath(h, static_cast<int>(path));
    m_path.store(path, std::memory_order_relaxed);
}

// ---- render thread -----------------------------------------------------------

void ReceiveSpeechEnhancement::InitRxCallBNRInstance(int frameMs) {
    if (frameMs != 10 && frameMs != 20) return;
    if (!m_builder->Idle()) return;
    BuildJob job;
    job.kind = BuildKind::kCall;
    job.trace = m_callFailTrace.Next();
    job.frameMs = frameMs;
    job.features = FeatureMode(frameMs, false);
    const uint32_t mediaRate = m_host.RxSeMediaRate();
    job.rate = mediaRate == 0 ? 48000 : static_cast<int>(mediaRate);
    if (m_handle.load(std::memory_order_relaxed) != nullptr)
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxCallBNRInstance(),  Tessarine_Destroy(m_RxCallBNRRVNSDKHandleP) Begin.");
    RequestBuild(job);
    TakeBuilt();
}

// Feeds the session whole 10 ms blocks: 960 samples at 48000 make two blocks. A tail shorter than
// a block is left unprocessed, and a count below one block does nothing. With inPlace false the
// output goes to m_out, each block overwriting the last, so the caller's audio stays as it was
// while the SDK still updates its measurements.
void ReceiveSpeechEnhancement::ProcessBlocks(se_session* h, int16_t* samples, uint32_t count, bool inPlace) {
    const uint32_t block = BlockSamples();
    // m_out holds kMaxBlockSamples, so a larger block would write past its end.
    if (block > count || block > kMaxBlockSamples) return;
    const TessarineApi& sdk = Tessarine();
    for (uint32_t i = 0; i + block <= count; i += block) {
        int16_t* in = samples + i;
        sdk.Process_Block(h, in, inPlace ? in : m_out.data());
        m_blockCount += 1;
    }
}

void ReceiveSpeechEnhancement::ProcessRxCallBNR(int16_t* samples, uint32_t count) {
    if (samples == nullptr || count == 0) return;
    const bool callBnr = m_callBnr.load(std::memory_order_relaxed);
    // Finished builds are collected before the switches are tested, so a session completed after
    // both were turned off is published here and then retired below instead of staying in the job.
    TakeBuilt();
    if (!callBnr && !m_measureSnr.load(std::memory_order_relaxed)) {
        if (m_handle.load(std::memory_order_acquire) != nullptr && m_builder->Idle()) {
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::ProcessRxCallBNR(),  Tessarine_Destroy(m_RxCallBNRRVNSDKHandleP) Begin.");
            RequestDestroy();
        }
        return;
    }
    se_session* h = m_handle.load(std::memory_order_acquire);
    if (h == nullptr) {
        InitRxCallBNRInstance(10);
        h = m_handle.load(std::memory_order_acquire);
        if (h == nullptr) return;
    }
    const TessarineApi& sdk = Tessarine();
    ProcessBlocks(h, samples, count, callBnr);
    double snr = sdk.SNR(h);
    // A single NaN added to the running sum would make the whole average NaN.
    if (std::isnan(snr)) snr = 0.0;
    m_snrSum += snr;
    if (m_blockCount >= kSnrAverageBlocks) {
        m_avgSnr.store(m_snrSum / static_cast<double>(m_blockCount), std::memory_order_relaxed);
        m_snrSum = 0;
        m_blockCount = 0;
        UpdateMQEMetric4RxCallBNR();
    }
    // One store: a reader on a control thread never sees the raw value of a silent block.
    m_frameSnr.store(sdk.Signal_Magnitude(h) < 0.01 ? 25.0 : snr, std::memory_order_relaxed);
}

void ReceiveSpeechEnhancement::UpdateMQEMetric4RxCallBNR() {
    IQixAudioMetricsDataSink* sink = m_host.RxSeMetricsSink();
    if (!sink) return;
    QixAEChannelMetricsInfo rec = DefaultMetrics();
    const uint8_t sw = m_callBnr.load(std::memory_order_relaxed) ? 1 : 0;
    const uint8_t snrOn = m_snrEnabled ? 1 : 0;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&rec);
    std::memcpy(bytes + kCallBnrSwitchAt, &sw, 1);
    std::memcpy(bytes + kSnrEnabledAt, &snrOn, 1);
    const double avgSnr = m_avgSnr.load(std::memory_order_relaxed);
    std::memcpy(bytes + kAverageSnrAt, &avgSnr, sizeof avgSnr);
    // Set when either the switch or SNR measurement is on.
    rec.replace_status = (sw || snrOn) ? 1 : 0;
    const int size = kCallBnrReportSize;
    sink->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &rec, size);
}

// Asks for an enhancement session. If the BNR capability is off or the payload type is still -1,
// it retires an existing session instead. m_seRequested tells ProcessRxSpeechEnhancements whether
// a build was accepted, and so who traces a failure.
void ReceiveSpeechEnhancement::InitRxSpeechEnhancementsInstance(int frameMs) {
    const bool trace = m_traceSeInit;
    if (frameMs != 10 && frameMs != 20) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxSpeechEnhancementsInstance() framesize = "
                                << frameMs << " not supported, return.");
        return;
    }
    if (!m_builder->Idle()) return;
    if (m_handle.load(std::memory_order_relaxed) != nullptr)
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxSpeechEnhancementsInstance(), RVNHandle already exists, do Tessarine_Destroy().");
    if (!m_capBnr.load(std::memory_order_relaxed)) {
        if (trace)
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxSpeechEnhancementsInstance(), Basic BNR capability not enabled, return.");
        RequestDestroy();
        return;
    }
    const int32_t pt = m_host.RxSePayloadType();
    if (pt == -1) {
        if (trace)
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::InitRxSpeechEnhancementsInstance(), codec type not set yet, return.");
        RequestDestroy();
        return;
    }
    BuildJob job;
    job.kind = BuildKind::kEnhancement;
    job.frameMs = frameMs;
    job.payloadType = pt;
    job.features = FeatureMode(frameMs, true);
    const uint32_t mediaRate = m_host.RxSeMediaRate();
    job.rate = mediaRate == 0 ? 48000 : static_cast<int>(mediaRate);
    job.trace = trace;
    m_seRequested = RequestBuild(job);
    TakeBuilt();
}

void ReceiveSpeechEnhancement::TraceSeInitFailed() {
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::ProcessRxSpeechEnhancements, InitRxSpeechEnhancementsInstance() failed, return.");
}

void ReceiveSpeechEnhancement::ProcessRxSpeechEnhancements(int16_t* samples, uint32_t count) {
    if (samples == nullptr || count == 0) return;
    if (!m_capBnr.load(std::memory_order_relaxed)) {
        QIXAE_TRACE_HOT_THIS(m_noCapabilityTrace, 2, "CQixAePlaybackChannel::ProcessRxSpeechEnhancements(), BNR capability not supported.");
        TakeBuilt();
        if (m_handle.load(std::memory_order_acquire) != nullptr && m_builder->Idle()) {
            QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::ProcessRxSpeechEnhancements(), do Tessarine_Destroy() due to no BNR capability.");
            RequestDestroy();
        }
        return;
    }
    const uint64_t start = mr_steady_now_ns();
    TakeBuilt();
    se_session* h = m_handle.load(std::memory_order_acquire);
    // Tracing is limited through m_seFailTrace, since a failing start comes back here on later
    // blocks. The flag is set back to true afterwards so that direct calls to the init method
    // trace in full.
    if (h == nullptr) {
        // A build under way: the block passes unchanged.
        if (!m_builder->Idle()) return;
        const bool trace = m_seFailTrace.Next();
        m_traceSeInit = trace;
        m_seRequested = false;
        InitRxSpeechEnhancementsInstance(10);
        m_traceSeInit = true;
        h = m_handle.load(std::memory_order_acquire);
        if (h == nullptr) {
            // A failed build is traced when it is taken.
            if (trace && !m_seRequested) TraceSeInitFailed();
            return;
        }
    }
    // Runs before the audio is processed, so the decision rests on the overtime of earlier blocks.
    // If it fires, path 8 already applies to this block.
    EvaluateDPC4RxBNRTrigger();
    const uint64_t before = m_blockCount;
    ProcessBlocks(h, samples, count, true);
    m_blockCount = before;  // the SNR window counts call noise-removal blocks only

    const TessarineApi& sdk = Tessarine();
    const uint64_t end = mr_steady_now_ns();
    // Whole milliseconds, cut down: 1.9 ms counts as 1. The sums, the peak and the overtime test
    // all use this cut value, and an end that is not after the start counts as 0.
    const uint64_t ms = end > start ? (end - start) / 1000000u : 0;
    m_logRuns += 1;
    m_logMs += ms;
    if (ms > m_logMaxMs) m_logMaxMs = ms;
    m_remote.play_denominator += 1;
    m_remote.play_numerator += ms;
    if (ms > m_remote.play_peak) m_remote.play_peak = ms;
    // Stops at the largest 32-bit value, since wrapping to 0 would look like no overtime to the
    // trigger.
    if (ms >= m_underrun.OvertimeMs() && m_overtimeCount != 0xFFFFFFFFu) m_overtimeCount += 1;

    const int net = sdk.Current_Network(h);
    const int bypass = static_cast<int>(sdk.BypassState(h));
    if (net != m_network) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::ProcessRxSpeechEnhancements BNR network switched"
                                << ", previous network = " << m_network << ", current network = " << net
                                << ", current BNR delta = " << ms);
        m_network = net;
    }
    if (bypass != m_bypass) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::ProcessRxSpeechEnhancements BNR bypass state changed"
                                << ", previous bypass = " << m_bypass << ", current bypass = " << bypass
                                << ", current BNR delta = " << ms);
        m_bypass = bypass;
    }
    // One run can count twice, once by network and once by bypass state. Slots 0 and 1 hold
    // networks 1 and 2, slots 2 and 3 hold bypass 4 and 2. m_remote counts for the current report,
    // while m_cycle counts since enhancement was switched on; GetRxSpeechEnhancementsOneCycleStats
    // relies on this order.
    if (net == 1) {
        m_remote.play_counts[0] += 1;
        m_cycle[0].fetch_add(1, std::memory_order_relaxed);
    } else if (net == 2) {
        m_remote.play_counts[1] += 1;
        m_cycle[1].fetch_add(1, std::memory_order_relaxed);
    }
    if (bypass == 4) {
        m_remote.play_counts[2] += 1;
        m_cycle[2].fetch_add(1, std::memory_order_relaxed);
    } else if (bypass == 2) {
        m_remote.play_counts[3] += 1;
        m_cycle[3].fetch_add(1, std::memory_order_relaxed);
    }
    if (m_remote.play_denominator >= kReportRuns) ReportRemote();
    if (m_logRuns >= kLogRuns) {
        QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::ProcessRxSpeechEnhancements running "
                                << m_logRuns << " times, cost = " << m_logMs << " ms, max cost = " << m_logMaxMs
                                << " ms, average cost = " << m_logMs / m_logRuns << " ms, framecount = " << count
                                << ", currentCapability[1:LP/BNR, 2:HP/BWE, 3:PT, 4:AUTO] = " << m_network
                                << ", current bypassState(0:NONE, 1:CMD, 2:BEEP, 4:MUSIC, 8:NO_PROC) = " << m_bypass
                                << ", overtime count = " << m_overtimeCount
                                << ", playback underrun count = " << m_underrun.Delta()
                                << ", current RxCallBNR delta = " << ms);
        m_logRuns = 0;
        m_logMs = 0;
        m_logMaxMs = 0;
    }
}

void ReceiveSpeechEnhancement::ReportRemote() {
    // The counters keep running across reports, so each report sends the growth since its
    // baseline. The DPC trigger sets the overtime count back to 0, which can put it below the
    // baseline; with 3 against 12 an unsigned difference would wrap to a huge number, so 0 is
    // sent.
    m_remote.play_sum_a = m_overtimeCount >= m_overtimeBaseline ? m_overtimeCount - m_overtimeBaseline : 0;
    m_remote.play_sum_b = m_dpcDisables >= m_dpcBaseline ? m_dpcDisables - m_dpcBaseline : 0;
    m_remote.play_channel_peak = m_underrun.WindowMax();
    m_remote.play_channel_sum = m_underrun.WindowsOverThreshold();
    // The window figures are read into the record above before this clears them for the next
    // report.
    m_underrun.ResetReport();
    m_host.RxSeSendRemoteMetrics(m_remote);
    m_remote = DefaultMetrics();
    m_remote.restart = 0;
    m_overtimeBaseline = m_overtimeCount;
    m_dpcBaseline = m_dpcDisables;
}

// Turns enhancement off when playback suffers and the processing is slow: the underrun delta must
// exceed its threshold and the overtime count must reach its own. With thresholds of 5 and 10, 6
// underruns and 10 overtimes fire, but 5 underruns do not. It must be called without
// m_instanceLock, because EnableRxSpeechEnhancements takes that lock to select the path.
void ReceiveSpeechEnhancement::EvaluateDPC4RxBNRTrigger() {
    if (!m_dpc.load(std::memory_order_relaxed) || !m_se.load(std::memory_order_relaxed)) return;
    const uint32_t delta = m_underrun.Delta();
    if (delta <= m_underrun.UnderrunThreshold() || m_overtimeCount < m_underrun.OvertimeThreshold()) return;
    EnableRxSpeechEnhancements(false);
    m_host.RxSeOnDisabledByDpc();
    m_dpcDisables += 1;
    QIXAE_TRACE_THIS(2, "CQixAePlaybackChannel::EvaluateDPC4RxBNRTrigger DPC for RX speech enhancements triggered, disable RX speech enhancements now"
                            << ", m_udeltaPlaybackUnderrunCount = " << delta
                            << ", m_uRxSpeechEnhancementsOvertimeCount = " << m_overtimeCount
                            << ", total disable count by DPC = " << m_dpcDisables);
    // Both inputs restart from zero, so after enhancement is switched on again fresh evidence is
    // needed before it is turned off once more.
    m_underrun.ResetDelta();
    m_overtimeCount = 0;
}

// Adds the latest frame energies to running sums, and clears them when there is no session or both
// features are off, so sums from separate active periods do not mix. The session is used without
// the lock, which relies on running on the render thread, the one that retires sessions.
void ReceiveSpeechEnhancement::UpdateRxBNRInfoForLog() {
    se_session* h = m_handle.load(std::memory_order_acquire);
    if (h != nullptr && (m_callBnr.load(std::memory_order_relaxed) || m_se.load(std::memory_order_relaxed))) {
        const TessarineApi& sdk = Tessarine();
        m_sigAcc += sdk.Frame_SignalSq(h) / 320.0f;
        m_outAcc += sdk.Frame_OutputSq(h) / 320.0f;
        m_noiseAcc += sdk.Frame_NoiseSq(h) / 320.0f;
    } else {
        m_sigAcc = m_outAcc = m_noiseAcc = 0;
    }
}

void ReceiveSpeechEnhancement::UpdateRxSEPowerMetrics() {
    IQixAudioMetricsDataSink* sink = m_host.RxSeMetricsSink();
    se_session* h = m_handle.load(std::memory_order_acquire);
    if (!sink || h == nullptr || !(m_callBnr.load(std::memory_order_relaxed) || m_se.load(std::memory_order_relaxed)))
        return;
    const TessarineApi& sdk = Tessarine();
    RxSePowerMetrics rec;
    rec.signal = sdk.Frame_SignalSq(h) / 320.0f;
    rec.output = sdk.Frame_OutputSq(h) / 320.0f;
    const int size = static_cast<int>(sizeof rec);
    // The record is a local, so the pointer is valid only during this call and a sink that needs
    // the values later must copy them.
    sink->OnMetricsDataChanged(kQixAeMetricsReceiveEnergy, &rec, size);
}
