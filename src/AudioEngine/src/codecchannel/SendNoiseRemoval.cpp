/*
 * Runs the SDK denoiser in place on a record channel's frames, one 10 ms sub-block after another,
 * and reports what it did. ProcessFrame is the centre: it takes over a finished session, asks for
 * another when there is none or the rate or talker mode changed, then processes the sub-blocks and
 * feeds metrics, counters and period sums. Sessions are created and re-initialised in
 * BuildSession; m_job carries the order there and the result back, and m_handle is null from
 * RequestBuild to TakeBuilt. Control methods store atomics and reach the live session under
 * m_instanceLock. m_counters and m_period are unguarded, so the methods that touch them must share
 * one thread.
 */
#include "codecchannel/SendNoiseRemoval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecchannel/SdkSessionBuilder.h"
#include "codecchannel/SendStageSamples.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "foundation/AeTrace.h"
#include "foundation/CpuFeatures.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"
#include "speechsdk/runtime/TessarineApi.h"

namespace {

using ulmarin::send_stage::IsNeuralCodec;
using ulmarin::send_stage::SubBlockPower;
using ulmarin::send_stage::ToPcm;

// Mean power in dB, floored at -127 so that -128 can only mean that nothing was counted. A sum of
// 2.5 over 250 gives 0.01, hence -20 dB; a silent period gives log10(1e-20), -200 dB, and is
// raised to -127.
float PeriodDb(double sum, double count) {
    if (count <= 0) return -128.0f;
    float db = static_cast<float>(10.0 * std::log10(sum / count + 1e-20));
    return db < -127.0f ? -127.0f : db;
}

// Stands in for sub-blocks of a frame that brings no DAGC records, so the loop in ProcessFrame can
// read the fields without a null check.
const SendDagcRecord kNoDagc{};

}  // namespace

// Copies the values out, so the record stays usable after the block is reused. The copy lengths
// come from the record's own arrays; the block's arrays must be at least that long.
SendDagcRecord SendDagcRecord::FromBlock(const CQixAeMediaBlock& block) {
    SendDagcRecord r;
    std::memcpy(r.activity, block.GetDagcParameters(), sizeof r.activity);
    r.value = block.GetDagcParameterCount();
    r.gain = block.GetDagcGain();
    std::memcpy(r.gains, block.GetDagcParametersV2(), sizeof r.gains);
    return r;
}

// Both sample buffers get their full size here, and ProcessFrame only indexes into them, so the
// frame path has nothing to allocate. It keeps within them by refusing sub-blocks longer than
// kMaxSubBlockSamples.
SendNoiseRemoval::SendNoiseRemoval()
    : m_preRemoval(static_cast<size_t>(kPreRemovalEntries) * kMaxSubBlockSamples, 0.0f),
      m_work(kMaxSubBlockSamples, 0.0f),
      m_builder(new SdkSessionBuilder([this] { BuildSession(); })) {}

// The builder goes first because BuildSession writes m_job and takes the session lock on its
// thread. After the join, no session can be destroyed twice: RequestBuild moves the handle out of
// m_handle into m_job.old, BuildSession clears old once it is used up, and TakeBuilt clears result
// when it publishes it.
SendNoiseRemoval::~SendNoiseRemoval() {
    m_builder.reset();  // waits for a build in progress
    std::lock_guard<std::mutex> lock(m_instanceLock);
    // A request the builder never took still holds the old session; a build
    // nobody took holds its result.
    if (m_job.old) Tessarine().Destroy(m_job.old);
    if (m_job.result) Tessarine().Destroy(m_job.result);
    DestroyLocked();
}

bool SendNoiseRemoval::DefaultAvx2Probe() { return QixAeIsAvxSupportAllowed() && QixAeCpuHasAvx2Fma(); }

void SendNoiseRemoval::SetAvx2ProbeForTesting(bool (*probe)()) { m_avx2Probe = probe ? probe : &DefaultAvx2Probe; }

void SendNoiseRemoval::SetInlineBuildForTesting(bool on) { m_builder->SetInlineForTesting(on); }
bool SendNoiseRemoval::WaitBuiltForTesting() { return m_builder->WaitBuiltForTest(std::chrono::seconds(10)); }
void SendNoiseRemoval::HoldBuilderForTesting(bool hold) { m_builder->HoldForTest(hold); }
int SendNoiseRemoval::OffThreadBuildsForTesting() const { return m_builder->OffThreadBuildsForTest(); }

// The caller holds m_instanceLock, so no quality call is using the session. The exchange leaves
// null behind, which makes a second call harmless.
void SendNoiseRemoval::DestroyLocked() {
    se_session* h = m_handle.exchange(nullptr, std::memory_order_acq_rel);
    if (h) Tessarine().Destroy(h);
}

// Entries lie kMaxSubBlockSamples apart whatever the real sub-block length, so only the first part
// of an entry is filled at lower rates. An index out of range is clamped to the nearest entry.
const float* SendNoiseRemoval::PreRemovalEntry(int k) const {
    k = std::max(0, std::min(k, kPreRemovalEntries - 1));
    return m_preRemoval.data() + static_cast<size_t>(k) * kMaxSubBlockSamples;
}

void SendNoiseRemoval::SendMetrics(QIXAEMetricsType type, const void* data, int size) {
    // The sink is loaded once, so the null test and the call use the same pointer. Callers often
    // pass a local record, so data is valid only during the call.
    IQixAudioMetricsDataSink* sink = m_sink.load(std::memory_order_acquire);
    if (sink) sink->OnMetricsDataChanged(type, data, size);
}

// ---- control ---------------------------------------------------------------

void SendNoiseRemoval::EnableBNR(bool on) {
    // No session is created or destroyed here. ProcessFrame asks for one at the next frame that
    // finds the switch on, and switching off leaves the existing session in place for later.
    m_enabled.store(on, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableBNR Enabled = " << (on ? 1 : 0));
    UpdateMQEMetric4BNR();
    m_ftFlag.store(false, std::memory_order_relaxed);
}

void SendNoiseRemoval::SetBNRProfileMode(ulmarin::TavBNRProfileMode mode) {
    // Without auto-mode support the request is dropped. It is also ignored once OnSPCStatusChanged
    // has stored a status other than -1: after status 1 with level 2 the profile stays LP whatever
    // is asked here, and the trace shows the value kept. The session itself is not told; that is
    // the work of SelectBNRQuality.
    if (!isSupportAutoMode()) return;
    if (m_perfStatus.load(std::memory_order_relaxed) == -1) m_profile.store(mode, std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetBNRProfileMode mode = " << m_profile.load(std::memory_order_relaxed));
}

void SendNoiseRemoval::SetBNRTalkerMode(ulmarin::TavBNRTalkerMode mode) {
    // Only a note is left for ProcessFrame, which has the builder re-initialise the session, so
    // this call makes no SDK call. Asking for the mode already set returns early and leaves no
    // request.
    const uint32_t old = m_talkerMode.load(std::memory_order_relaxed);
    if (old == static_cast<uint32_t>(mode)) return;
    m_talkerMode.store(mode, std::memory_order_relaxed);
    m_talkerChanged.store(true, std::memory_order_release);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SetBNRTalkerMode, m_RVNSDKHandleP = "
                            << static_cast<const void*>(m_handle.load(std::memory_order_relaxed)) << ", oldMode = "
                            << old << ", new mode =" << static_cast<uint32_t>(mode));
    m_ftFlag.store(false, std::memory_order_relaxed);
}

int SendNoiseRemoval::OnSPCStatusChanged(int status, int level) {
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::OnSPCStatusChanged Status = " << status << "; Level = " << level);
    // Stored first because SetBNRProfileMode, called below, tests it.
    m_perfStatus.store(status, std::memory_order_relaxed);
    const bool avx = isSupportAutoMode();
    if (status == 0 || status == 1) {
        uint32_t p = ulmarin::kTavBNRProfileLP;
        // Status 0 gives Auto where supported, else LP. Status 1 gives Auto only from level 3 up;
        // the unsigned cast makes a negative level count as high, so -1 also gives Auto. Other
        // statuses keep the current profile.
        if (status == 0) p = avx ? ulmarin::kTavBNRProfileAuto : ulmarin::kTavBNRProfileLP;
        else p = (static_cast<unsigned>(level) >= 3 && avx) ? ulmarin::kTavBNRProfileAuto : ulmarin::kTavBNRProfileLP;
        m_profile.store(p, std::memory_order_relaxed);
        // Remembers the choice before the step below may turn Auto into HP. UpdateAudioDPC_BNR and
        // EnableAudioDPC4TxBNR read it later, the second to restore the profile.
        m_profileSpc.store(p, std::memory_order_relaxed);
    }
    if (m_dpc4Tx.load(std::memory_order_relaxed) && m_profile.load(std::memory_order_relaxed) == ulmarin::kTavBNRProfileAuto)
        m_profile.store(ulmarin::kTavBNRProfileHP, std::memory_order_relaxed);
    SetBNRProfileMode(static_cast<ulmarin::TavBNRProfileMode>(m_profile.load(std::memory_order_relaxed)));
    SelectBNRQuality();
    return 0;
}

uint32_t SendNoiseRemoval::UpdateAudioDPC_BNR(bool on) {
    if (!m_enabled.load(std::memory_order_relaxed)) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::UpdateAudioDPC_BNR BNR is disabled, cannot adjust BNR mode by DPC");
        return TAV_S_DPC_UNCHANGED;
    }
    const bool dpc4Tx = m_dpc4Tx.load(std::memory_order_relaxed);
    // In profile numbers: off asks for LP (0), on asks for HP (1) while m_dpc4Tx is set and for
    // Auto (2) otherwise.
    const uint32_t target = !on ? 0u : (dpc4Tx ? 1u : 2u);
    const uint32_t profile = m_profile.load(std::memory_order_relaxed);
    const uint32_t spc = m_profileSpc.load(std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::UpdateAudioDPC_BNR[dynper] current BNRProfileMode = "
                            << profile << ", DPCTargteMode = " << target << ", m_BNRProfileMode_SPC = " << spc);
    // While the status-derived profile is LP, nothing is changed, so this call cannot lift the
    // profile above what OnSPCStatusChanged chose. A target equal to the current profile is
    // reported as unchanged too.
    if (spc == 0 || target == profile) return TAV_S_DPC_UNCHANGED;
    m_profile.store(target, std::memory_order_relaxed);
    if (dpc4Tx) SelectBNRQuality();
    return TAV_S_DPC_APPLIED;
}

void SendNoiseRemoval::EnableAudioDPC4TxBNR(bool on) {
    m_dpc4Tx.store(on, std::memory_order_relaxed);
    const uint32_t profile = m_profile.load(std::memory_order_relaxed);
    // HP takes the place of Auto while the switch is on, and the status-derived profile comes back
    // when it goes off. With m_profileSpc at Auto, switching on moves 2 to 1 and switching off
    // moves 1 back to 2; an LP profile is untouched both ways.
    if (on && profile == ulmarin::kTavBNRProfileAuto) m_profile.store(ulmarin::kTavBNRProfileHP, std::memory_order_relaxed);
    if (!on && profile == ulmarin::kTavBNRProfileHP)
        m_profile.store(m_profileSpc.load(std::memory_order_relaxed), std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::EnableAudioDPC4TxBNR = " << (on ? 1 : 0)
                            << ", m_BNRProfileMode:" << m_profile.load(std::memory_order_relaxed));
    if (on) SelectBNRQuality();
}

void SendNoiseRemoval::SelectBNRQuality() {
    // The handle must be loaded inside the lock. BuildSession destroys or re-initialises the old
    // session under the same lock, so a handle seen here stays alive until the call ends; after
    // RequestBuild has taken it away, null is seen and nothing happens.
    std::lock_guard<std::mutex> lock(m_instanceLock);
    SelectBNRQualityLocked(m_handle.load(std::memory_order_acquire));
}

// The caller holds m_instanceLock. The handle is a parameter because BuildSession also calls this
// for a session that is not yet in m_handle; a failed creation passes null and returns at once.
void SendNoiseRemoval::SelectBNRQualityLocked(se_session* handle) {
    if (!m_enabled.load(std::memory_order_relaxed) || handle == nullptr) return;
    const TessarineApi& sdk = Tessarine();
    const uint32_t profile = m_profile.load(std::memory_order_relaxed);
    if (!(isSupportAutoMode() && profile == ulmarin::kTavBNRProfileAuto)) {
        // Fixed choice: HP selects quality 2 and every other profile 1, including Auto on a
        // machine without auto-mode support.
        const int quality = profile == ulmarin::kTavBNRProfileHP ? 2 : 1;
        m_autoActive.store(false, std::memory_order_relaxed);
        const int current = sdk.Current_Network(handle);
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SelectBNRQuality, currentCap = " << current
                                << ", tn_capability_select = " << quality);
        sdk.SelectQuality(handle, quality);
        m_currentNetwork.store(quality, std::memory_order_relaxed);
        return;
    }
    if (!m_autoActive.load(std::memory_order_relaxed)) {
        m_autoActive.store(true, std::memory_order_relaxed);
        const int current = sdk.Current_Network(handle);
        m_currentNetwork.store(current, std::memory_order_relaxed);
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::SelectBNRQuality, use auto mode, currentCap = "
                                << current << ", tn_capability_select = " << 4);
        sdk.SelectQuality(handle, 4);
    }
    // In auto mode the SDK picks the network itself, so the stored number is read back instead of
    // being derived from the profile.
    m_currentNetwork.store(sdk.Current_Network(handle), std::memory_order_relaxed);
}

void SendNoiseRemoval::SendStatusMetric(bool trace) {
    IQixAudioMetricsDataSink* sink = m_sink.load(std::memory_order_acquire);
    if (!sink) return;
    QixAEChannelMetricsInfo rec{};
    if (m_enabled.load(std::memory_order_relaxed)) {
        // The status is the network number, raised by 4 while the profile is Auto: network 2 gives
        // 2 under HP and 6 under Auto. In BuildSession this therefore has to follow the quality
        // selection, which refreshes m_currentNetwork.
        rec.noise_removal_status = m_currentNetwork.load(std::memory_order_relaxed) +
                                   (m_profile.load(std::memory_order_relaxed) == ulmarin::kTavBNRProfileAuto ? 4 : 0);
        rec.talker_mode_status = static_cast<int32_t>(m_talkerMode.load(std::memory_order_relaxed));
        rec.replace_status = 1;
    } else {
        rec.noise_removal_status = 0;
        rec.talker_mode_status = 65534;
        rec.replace_status = 0;
    }
    if (trace) QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::UpdateMQEMetric4BNR BNRStatus = " << rec.noise_removal_status);
    const int size = static_cast<int>(sizeof rec);
    sink->OnMetricsDataChanged(kQixAeMetricsSendChannel, &rec, size);
}

// ---- encoder thread ----------------------------------------------------------

void SendNoiseRemoval::InitBNRInstance(int frameMs, bool txBwe) {
    // With a build on the builder's thread the session usually arrives at a later frame; the
    // immediate take serves inline builds, which are done when the request returns.
    RequestCreate(frameMs, txBwe);
    TakeBuilt();
}

bool SendNoiseRemoval::RequestCreate(int frameMs, bool txBwe) {
    // Only 10 and 20 ms are accepted. The length is then used for the trace alone; the SDK gets
    // the rate, flags and mode.
    if (frameMs != 10 && frameMs != 20) {
        QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitBNRInstance, invalid framesize,  framesize = " << frameMs);
        return false;
    }
    // The rate and mode are copied into the job now, so the builder's thread does not read
    // m_sampleRate while ProcessFrame may be changing it. False means the builder was busy;
    // callers that keep flags change them only on true.
    BuildJob job;
    job.kind = BuildKind::kCreate;
    job.frameMs = frameMs;
    job.txBwe = txBwe;
    job.rate = static_cast<int>(m_sampleRate);
    job.mode = m_talkerMode.load(std::memory_order_relaxed);
    return RequestBuild(job);
}

bool SendNoiseRemoval::RequestBuild(const BuildJob& job) {
    // While the builder is not idle, m_job is either in its use or holds a result not yet taken,
    // and overwriting it would lose a session.
    if (!m_builder->Idle()) return false;
    m_job = job;
    // The audio pass lets go of the session now: from here on only the
    // builder touches it (under the session lock, against the quality calls).
    m_job.old = m_handle.exchange(nullptr, std::memory_order_acq_rel);
    m_job.result = nullptr;
    // The failure counter is advanced here and reset in BuildSession. The hand-over keeps the two
    // apart, as a new request needs an idle builder.
    if (job.kind == BuildKind::kCreate) m_job.trace = m_initFailTrace.Next();
    return m_builder->Request();
}

bool SendNoiseRemoval::TakeBuilt() {
    // True once for each finished build. From here m_job belongs to the encoder thread again, and
    // its plain fields may be read.
    if (!m_builder->Take()) return false;
    se_session* h = m_job.result;
    m_job.result = nullptr;
    m_job.old = nullptr;
    switch (m_job.kind) {
        case BuildKind::kCreate:
            // Recorded even when creation failed; ProcessFrame compares the rate only when a
            // session exists, so the value does no harm then.
            m_instanceRate = static_cast<uint32_t>(m_job.rate);
            // A newly created session counts as running without the 8k feature, so OnBlock asks
            // for it again if the codec still needs it.
            m_bnr8kActive = false;
            break;
        case BuildKind::kReInitModeEx:
            if (h != nullptr) m_bnr8kActive = m_job.bnr8k;
            break;
        case BuildKind::kReInitMode:
            break;
    }
    // A failed build publishes null. The next enabled frame then finds no session and requests a
    // creation, which is also how a failed re-initialisation recovers.
    m_handle.store(h, std::memory_order_release);
    return true;
}

void SendNoiseRemoval::BuildSession() {
    const TessarineApi& sdk = Tessarine();
    BuildJob& job = m_job;
    switch (job.kind) {
        case BuildKind::kCreate: {
            const bool trace = job.trace;
            uint32_t flags;
            if (isSupportAutoMode()) {
                flags = kFlagsAvx;
                if (trace)
                    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitBNRInstance, BNR AVX, init to HP|ULP|AUTO, talker mode = " << job.mode);
            } else {
                flags = kFlagsNoAvx;
                if (trace) QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitBNRInstance, BNR NO-AVX, ULP, talker mode = " << job.mode);
            }
            // Adding works like setting the bit only as long as neither base flag set contains it
            // already; otherwise the sum would carry into another flag.
            if (job.txBwe) flags += kFlagTxBwe;
            flags |= kFlagAlways;
            se_session* h;
            {
                // Waits for a quality call that loaded the old handle before RequestBuild took it
                // away; destroying the session without the lock could pull it from under that
                // call. The old session goes before the new one is built, so the two do not occupy
                // memory together.
                std::lock_guard<std::mutex> lock(m_instanceLock);
                if (job.old) sdk.Destroy(job.old);
                job.old = nullptr;
                h = sdk.Initialize(job.rate, flags, job.mode);
                if (!h && trace) QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitBNRInstance, Tessarine_Initialize failed.");
                SelectBNRQualityLocked(h);
            }
            if (h) StoreLatency(h);
            SendStatusMetric(trace);
            if (trace)
                QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::InitBNRInstance, BNR, samplerate = "
                                        << job.rate << ", framesize = " << job.frameMs << ", Feature Mode = " << flags
                                        << ", UseAgc=" << 0 << ", Version = " << sdk.Version());
            if (h) m_initFailTrace.Reset();
            job.result = h;
            break;
        }
        case BuildKind::kReInitMode: {
            se_session* n;
            {
                std::lock_guard<std::mutex> lock(m_instanceLock);
                n = sdk.ReInitializeMode(job.old, job.mode);
                // Cleared whatever the result, because the old session is treated as used up by
                // the call. If it stayed set, the destructor would destroy it a second time.
                job.old = nullptr;
            }
            if (!n) {
                QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::BufferAndEncode() Tessarine_ReInitializeMode failed!!!");
            } else {
                StoreLatency(n);
                QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode() BNR talker mode changed, end reinit,"
                                        << " Current mode = " << sdk.Current_Mode(n) << " Set Mode = " << job.mode
                                        << " BNR instance = " << static_cast<const void*>(n));
                UpdateMQEMetric4BNR();
            }
            job.result = n;
            break;
        }
        case BuildKind::kReInitModeEx: {
            se_session* n;
            {
                std::lock_guard<std::mutex> lock(m_instanceLock);
                // The mode and features were read from the old session in OnBlock, so everything
                // but the 8k flag is carried over.
                n = sdk.ReInitializeModeEx(job.old, job.mode, job.features);
                job.old = nullptr;
            }
            if (!n) {
                if (job.bnr8k) QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::BufferAndEncode, BNR8K enabled failed!");
                else QIXAE_TRACE_THIS(0, "CQixAeRecordChannel::BufferAndEncode, BNR8K disabled failed!");
            } else {
                StoreLatency(n);
                if (job.bnr8k)
                    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode, BNR8K enabled success, end reinit,"
                                            << " New feature mode = " << sdk.Current_Features(n));
                else
                    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode, BNR8K disabled success, end reinit,"
                                            << " New feature mode = " << sdk.Current_Features(n));
            }
            job.result = n;
            break;
        }
    }
}

void SendNoiseRemoval::StoreLatency(se_session* h) {
    // A re-initialised session may run other networks: its delay is read anew.
    m_latency.store(static_cast<uint32_t>(std::max(0, Tessarine().Get_Latency(h))), std::memory_order_relaxed);
}

void SendNoiseRemoval::OnBlock(int32_t payloadType) {
    se_session* h = m_handle.load(std::memory_order_acquire);
    if (!m_enabled.load(std::memory_order_relaxed) || h == nullptr || !m_bnr8kToggle.load(std::memory_order_relaxed))
        return;
    // Payload types 0 and 8 are the static RTP numbers of G.711 mu-law and A-law.
    const bool g711 = payloadType == 0 || payloadType == 8;
    // Nothing to do while the session already matches the codec. With a busy builder the block is
    // skipped and m_bnr8kActive stays as it is, so a later block finds the same difference and
    // tries again.
    if (g711 == m_bnr8kActive || !m_builder->Idle()) return;
    const TessarineApi& sdk = Tessarine();
    // Both values have to be read before RequestBuild, which gives the session to the builder; h
    // must not be used after that.
    const int mode = sdk.Current_Mode(h);
    const uint32_t features = sdk.Current_Features(h);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode, Codec type changed, begin reinit,"
                            << " Codec type = " << payloadType << " Current feature mode = " << features);
    BuildJob job;
    job.kind = BuildKind::kReInitModeEx;
    job.mode = static_cast<uint32_t>(mode);
    job.features = g711 ? (features | kFlagBnr8k) : (features & ~kFlagBnr8k);
    job.bnr8k = g711;
    RequestBuild(job);
    TakeBuilt();
}

void SendNoiseRemoval::UpdateTxBwe(uint32_t captureRate, uint32_t encoderRateLimit) {
    if (m_handle.load(std::memory_order_acquire) == nullptr) return;
    // Capture at 8000 Hz with an encoder limit of 16000 qualifies; a limit of exactly 8000 does
    // not. The performance switch is kept out of this test, so it turns the feature off on the
    // live session instead of forcing a rebuild.
    const bool wanted = captureRate == 8000 && encoderRateLimit >= 8001 && m_txBweToggle.load(std::memory_order_relaxed);
    const bool on = wanted && !m_txBwePerfDisabled.load(std::memory_order_relaxed);
    // The feature needs a session built with its flag. The new session is normally not ready in
    // this call, so m_txBweActive stays false and a later call enables it below.
    if (on && m_txBweActive != on && !m_builtWithTxBwe) {
        if (RequestCreate(10, true)) m_builtWithTxBwe = true;
        TakeBuilt();
    }
    if (!wanted && m_builtWithTxBwe) {
        // The flags change only if the builder accepted the job. If it was busy they keep their
        // values, and a later call asks again.
        if (RequestCreate(10, false)) {
            m_txBweActive = false;
            m_builtWithTxBwe = false;
        }
        TakeBuilt();
    }
    // Loaded again because the requests above may have taken the session away. Only a session
    // built with the flag is switched.
    se_session* h = m_handle.load(std::memory_order_acquire);
    if (h != nullptr && m_txBweActive != on && m_builtWithTxBwe) {
        Tessarine().Enable_TxBwe(h, on ? 1 : 0);
        m_txBweActive = on;
    }
}

SendNoiseRemovalResult SendNoiseRemoval::ProcessFrame(const SendNoiseRemovalFrame& f) {
    SendNoiseRemovalResult r;
    const TessarineApi& sdk = Tessarine();
    // Samples of one 10 ms sub-block over all channels. Mono at 48000 Hz gives 480, so a 20 ms
    // frame of 960 samples has n = 2. The count is also limited by the samples really present and
    // by kMaxSubBlocks; samples beyond the last whole sub-block stay unprocessed.
    const uint32_t S = f.channels * (f.sampleRate / 100);
    int n = static_cast<int>(f.frameMs / 10);
    if (S == 0 || f.pcm == nullptr) n = 0;
    else n = std::min<int>(n, static_cast<int>(f.samples / S));
    n = std::min(n, SendNoiseRemovalResult::kMaxSubBlocks);
    r.subBlocks = n;
    r.subBlockSamples = S;
    if (f.sampleRate != 0) m_sampleRate = f.sampleRate;
    const bool enabled = m_enabled.load(std::memory_order_relaxed);
    const uint32_t talker = m_talkerMode.load(std::memory_order_relaxed);

    // 1. Session: a finished build is swapped in at this frame boundary;
    // creation (also after a working-rate change) and the talker-mode request
    // are handed to the builder, and frames pass unchanged until it is done.
    if (enabled && n > 0) {
        // Taken first, so a session finished since the last frame serves this one and the builder
        // is idle again for the checks below.
        TakeBuilt();
        se_session* h = m_handle.load(std::memory_order_acquire);
        if (m_builder->Idle()) {
            // A wrong rate is handled before a talker-mode request: the rebuilt session takes the
            // current mode anyway, and the change flag stays set until a session with the right
            // rate exists.
            if (h != nullptr && m_instanceRate != m_sampleRate) {
                // The working rate changed: the session is rebuilt for the new rate.
                if (RequestCreate(10, false)) {
                    m_txBweActive = false;
                    m_builtWithTxBwe = false;
                }
            } else if (h == nullptr) {
                RequestCreate(10, false);
            } else if (m_talkerChanged.exchange(false, std::memory_order_acq_rel)) {
                // The flag alone does not prove that work is needed. A session created after the
                // change already has the new mode, so the SDK is asked first and a needless
                // re-initialisation avoided.
                const int current = sdk.Current_Mode(h);
                if (current != static_cast<int>(talker)) {
                    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode() BNR talker mode changed, begin reinit,"
                                            << " Current mode = " << current << " new Mode = " << talker
                                            << " BNR instance = " << static_cast<const void*>(h) << " BNR agc status = " << 0);
                    BuildJob job;
                    job.kind = BuildKind::kReInitMode;
                    job.mode = talker;
                    RequestBuild(job);
                }
            }
            // Picks up a build that ran inline, so such a request can serve this same frame.
            TakeBuilt();
        }
    }

    // Read again, since the steps above may have swapped in a new session or handed the old one to
    // the builder. In the second case it is null and the frame passes unchanged.
    se_session* h = m_handle.load(std::memory_order_acquire);
    const bool run = enabled && !f.digitalMute && h != nullptr && !IsNeuralCodec(f.payloadType) && n > 0 &&
                     S <= kMaxSubBlockSamples;
    // 2. Power before (left to the post AGC when nothing here runs).
    r.measured = run;
    if (run) {
        // All powers are measured before the processing loop, which overwrites the samples in
        // place. The later value starts equal to the first and is replaced once its sub-block has
        // been processed.
        for (int i = 0; i < n; ++i) {
            r.powerBefore[i] = SubBlockPower(f.pcm + static_cast<size_t>(i) * S, S);
            r.powerIntoPostAgc[i] = r.powerBefore[i];
        }
    }
    if (run) {
        const bool stV2 = m_stModeV2.load(std::memory_order_relaxed);
        const bool newAgc = m_newAgc.load(std::memory_order_relaxed);
        const bool narrow = m_narrowBand.load(std::memory_order_relaxed);
        float activity[SendNoiseRemovalResult::kMaxSubBlocks] = {};
        for (int i = 0; i < n; ++i) {
            int16_t* sb = f.pcm + static_cast<size_t>(i) * S;
            // Sub-blocks beyond the last pre-removal entry share that entry, and the latest one
            // overwrites it. The DAGC record is picked with the same index, limited to the records
            // given, so a single record serves the whole frame.
            const int k = std::min(i, kPreRemovalEntries - 1);
            const SendDagcRecord& d = f.dagc != nullptr && f.dagcCount > 0
                                          ? f.dagc[std::min<uint32_t>(static_cast<uint32_t>(k), f.dagcCount - 1)]
                                          : kNoDagc;
            float* pre = m_preRemoval.data() + static_cast<size_t>(k) * kMaxSubBlockSamples;
            if (narrow) SendMetrics(kQixAeMetricsBeforeBnrSamples, sb, static_cast<int>(2 * S));
            if (newAgc && stV2) m_latency.store(static_cast<uint32_t>(std::max(0, sdk.Get_Latency(h))), std::memory_order_relaxed);
            // Mean of the five activity values: 1, 1, 1, 0, 0 gives 0.6. UpdateBNRInfo4Log later
            // compares it with 0.5.
            activity[i] = 0.2f * (d.activity[0] + d.activity[1] + d.activity[2] + d.activity[3] + d.activity[4]);
            if (talker == ulmarin::kTavBNRTalkerFar && !stV2) {
                sdk.Process_Block_Vad(h, sb, sb, d.activity);
                m_ftFlag.store(sdk.FarTalker_Detection(h) != 0, std::memory_order_relaxed);
            } else if (talker == ulmarin::kTavBNRTalkerFar) {
                const float g = d.gain;
                // Takes the applied gain back out before the denoiser. A gain of 2 scales by 0.5;
                // gains under 0.56 are treated as 0.56, so the scale never exceeds about 1.79 and
                // a zero gain cannot divide by zero.
                const float scale = g >= 0.56f ? 1.0f / g : 1.0f / 0.56f;
                for (uint32_t j = 0; j < S; ++j) {
                    const float x = sb[j] / 32767.0f;
                    // The entry keeps the samples as they came in, with the gain still on them,
                    // while m_work gets the scaled copy that the SDK processes.
                    pre[j] = x;
                    m_work[j] = x * scale;
                }
                sdk.Process_Block_FP(h, m_work.data(), m_work.data());
                const int64_t L = m_latency.load(std::memory_order_relaxed);
                // The gain is put back as it was when the delayed output samples came in, with
                // gains[4] the newest. For S = 480 and a latency of 240, dd is 1680, q is 3 and
                // rem is 240: the first 240 samples get gains[3], the last 240 gains[4]. The upper
                // clamp keeps q + 1 within 4, and a latency of 4 * S or more uses gains[0]
                // throughout.
                int64_t dd = 4 * static_cast<int64_t>(S) - L;
                dd = std::max<int64_t>(0, std::min<int64_t>(dd, 4 * static_cast<int64_t>(S) - 1));
                const uint32_t q = static_cast<uint32_t>(dd / S);
                const uint32_t rem = static_cast<uint32_t>(dd % S);
                for (uint32_t j = 0; j < S; ++j) {
                    const float G = j < S - rem ? d.gains[q] : d.gains[q + 1];
                    sb[j] = ToPcm(m_work[j] * G);
                }
            } else {
                // Saved before the in-place call below overwrites the samples. In the paths that
                // save nothing, the entry still holds what an earlier frame left there.
                if (stV2 && talker == ulmarin::kTavBNRTalkerNormal)
                    for (uint32_t j = 0; j < S; ++j) pre[j] = sb[j] / 32767.0f;
                sdk.Process_Block(h, sb, sb);
            }
            // Overwritten by each sub-block, so the result carries the SNR of the last one.
            r.frameSnr = sdk.Frame_SNR(h);
            const float after = SubBlockPower(sb, S);
            r.powerIntoPostAgc[i] = after;
            SendBnrSubBlockMetrics m;
            m.powerBefore = r.powerBefore[i];
            m.powerAfter = after;
            m.activity = activity[i];
            m.txBwe = m_txBweActive ? 1 : 0;
            SendMetrics(kQixAeMetricsBnrPerMinOnline, &m, static_cast<int>(sizeof m));
        }
        // Called once per frame, after the loop, so the SDK energies are those of the last
        // sub-block, while the activity covers all of them.
        UpdateBNRInfo4Log(activity, n, sdk.Frame_SignalSq(h) / 320.0f, sdk.Frame_OutputSq(h) / 320.0f,
                          sdk.Frame_NoiseSq(h) / 320.0f);
        const uint64_t now = get_tick_count();
        // The time counts from the start of the caller's pass, not from the denoiser call. A start
        // later than now gives 0, as the unsigned difference would wrap to a huge cost.
        const uint64_t delta = now >= f.passStartMs ? now - f.passStartMs : 0;
        m_counters.bnrFrames += 1;
        m_counters.bnrMs += delta;
        const int net = sdk.Current_Network(h);
        // Has to come before FlushCounters, which clears the counters once this count reaches
        // 1024.
        if (m_counters.bnrFrames % 1024 == 0) {
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode() BNR Tessarine_Process_Block running "
                                    << m_counters.bnrFrames << " times, cost = " << m_counters.bnrMs
                                    << "ms, average cost = " << m_counters.bnrMs / m_counters.bnrFrames
                                    << "ms, framecount = " << n << ", m_BNRProfileMode[0:LP,1:HP,2:Auto] = "
                                    << m_profile.load(std::memory_order_relaxed) << ", currentCapability[1:LP, 2:HP] = " << net
                                    << ", current BNR delta = " << delta << ", talkerMode = " << talker
                                    << ", ftFlag = " << (m_ftFlag.load(std::memory_order_relaxed) ? 1 : 0));
        }
        // In auto mode the SDK may change networks between frames. The new number is stored before
        // the metric update, so the change is noticed once and not again at the next frame.
        const int previous = m_currentNetwork.load(std::memory_order_relaxed);
        if (net != previous) {
            QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode() BNR auto-switch,"
                                    << "Current network = " << net << " Previous network = " << previous
                                    << " current BNR delta = " << delta);
            m_currentNetwork.store(net, std::memory_order_relaxed);
            UpdateMQEMetric4BNR();
        }
        r.ran = true;
    }
    // Also reached when nothing was processed, so that frames encoded without noise removal still
    // get reported.
    FlushCounters(f.digitalMute);
    return r;
}

void SendNoiseRemoval::CountEncodedFrame(bool withNoiseRemoval, uint64_t ms) {
    // Encoding time is kept apart by whether noise removal was at work, so the two averages in
    // FlushCounters can be compared.
    if (withNoiseRemoval) {
        m_counters.withFrames += 1;
        m_counters.withMs += ms;
    } else {
        m_counters.withoutFrames += 1;
        m_counters.withoutMs += ms;
    }
}

void SendNoiseRemoval::FlushCounters(bool digitalMute) {
    Counters& c = m_counters;
    // Any one limit triggers the report: 1024 processed frames, 1024 encoded with noise removal,
    // or 512 without. All counters are then cleared together, so the figures of one report cover
    // the same stretch.
    if (!(c.bnrFrames > 1023 || c.withFrames > 1023 || c.withoutFrames >= 512)) return;
    auto mean = [](uint64_t ms, uint64_t count) { return count == 0 ? 0.0 : static_cast<double>(ms) / count; };
    const bool enabled = m_enabled.load(std::memory_order_relaxed);
    QIXAE_TRACE_THIS(2, "CQixAeRecordChannel::BufferAndEncode() BNR Status: Feature = "
                            << (enabled ? 1 : 0) << "; MIC Mute =" << (digitalMute ? 1 : 0)
                            << "; Running = " << ((enabled && !digitalMute) ? 1 : 0) << " BNR Process Count = "
                            << c.bnrFrames << ", BNR Average Cost = " << c.bnrMs << "ms, average cost = "
                            << mean(c.bnrMs, c.bnrFrames) << "ms; encode without BNR Process Count = " << c.withoutFrames
                            << ", encode without BNR average cost = " << mean(c.withoutMs, c.withoutFrames)
                            << "ms; encode with BNR Process Count = " << c.withFrames
                            << ", encode with BNR average cost = " << mean(c.withMs, c.withFrames) << "ms.");
    QixAEChannelMetricsInfo rec{};
    // This record shares its metrics type with the one from SendStatusMetric; the fields filled
    // there are set to -1 here. The pairs below alternate a frame count with its total
    // milliseconds.
    rec.noise_removal_status = -1;
    rec.talker_mode_status = -1;
    rec.restart = 0;
    rec.send_pairs[0] = c.bnrFrames;
    rec.send_pairs[1] = c.bnrMs;
    rec.send_pairs[2] = c.withFrames;
    rec.send_pairs[3] = c.withMs;
    rec.send_pairs[4] = c.withoutFrames;
    rec.send_pairs[5] = c.withoutMs;
    SendMetrics(kQixAeMetricsSendChannel, &rec, static_cast<int>(sizeof rec));
    c = Counters{};
}

void SendNoiseRemoval::UpdateBNRInfo4Log(const float* activity, int count, float signalPower, float outputPower,
                                         float noisePower) {
    // Only frames of one to three sub-blocks are counted; for any other count the whole frame is
    // left out of the sums.
    if (activity == nullptr || count < 1 || count >= 4) return;
    Period& p = m_period;
    float window[4];
    // Slides the four newest activities along, oldest first: {a, b, c, d} with new values e and f
    // becomes {c, d, e, f}. It is built aside because it reads the array it replaces.
    for (int i = 0; i < 4; ++i) window[i] = i + count < 4 ? p.activity[i + count] : activity[i + count - 4];
    std::memcpy(p.activity, window, sizeof window);
    p.inSum += signalPower;
    p.outSum += outputPower;
    p.frames += 1;
    p.lastSubBlocks = count;
    bool noisy = true;
    // Tests the oldest entries, not the ones just added. With two sub-blocks the powers of this
    // frame are judged by c and d, the activity of the frame before; each must exceed 0.5 for the
    // frame to count as noisy speech.
    for (int i = 0; i < count; ++i) noisy = noisy && p.activity[i] > 0.5f;
    if (noisy) {
        p.noisyFrames += 1;
        p.noisyIn += signalPower;
        p.noisyOut += outputPower;
        p.noisyNoise += noisePower;
    }
}

void SendNoiseRemoval::AddPostAgcSpeech(float powerIn, float powerOut) {
    // The count is the divisor for both sums in OnPeriodTick, so each call must add exactly one
    // input and one output power.
    m_period.postAgcSpeech += 1;
    m_period.postAgcIn += powerIn;
    m_period.postAgcOut += powerOut;
}

void SendNoiseRemoval::OnPeriodTick(int32_t payloadType) {
    Period& p = m_period;
    if (m_enabled.load(std::memory_order_relaxed) && !IsNeuralCodec(payloadType)) {
        // With no noise energy collected there is no ratio to form, and -128 marks that.
        // Otherwise, output power 100 times the noise gives 20 dB.
        const float snr = p.noisyNoise == 0.0 ? -128.0f
                                              : static_cast<float>(10.0 * std::log10(p.noisyOut / p.noisyNoise + 1e-20));
        // Overall input and output sums are divided by 250, or by 0 to get the -128 mark when no
        // frame came. The noisy-speech and post-AGC sums use their own counts, and the noisy frame
        // total is given in sub-blocks of the last frame's layout.
        QIXAE_TRACE_THIS(2, "[Record_Audio_Processing] Power of BNR in = "
                                << PeriodDb(p.inSum, p.frames ? 250.0 : 0.0) << ", BNR out = "
                                << PeriodDb(p.outSum, p.frames ? 250.0 : 0.0) << ", BNR in noisy speech = "
                                << PeriodDb(p.noisyIn, p.noisyFrames) << ", BNR out noisy speech = "
                                << PeriodDb(p.noisyOut, p.noisyFrames) << ", noise = " << PeriodDb(p.noisyNoise, p.noisyFrames)
                                << ". BNR noisy speech SNR = " << snr << ", BNR noisy speech frames = "
                                << p.noisyFrames * static_cast<uint32_t>(p.lastSubBlocks)
                                << ". Speech power of PostAGC in = " << PeriodDb(p.postAgcIn, p.postAgcSpeech)
                                << ", PostAGC out = " << PeriodDb(p.postAgcOut, p.postAgcSpeech));
    }
    float keep[4];
    std::memcpy(keep, p.activity, sizeof keep);
    // Cleared even when nothing was traced, so sums gathered before a switch-off or codec change
    // do not run into the next period.
    p = Period{};
    std::memcpy(p.activity, keep, sizeof keep);  // the window spans periods
}
