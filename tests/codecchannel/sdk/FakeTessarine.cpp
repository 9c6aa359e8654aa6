/*
 * Fills a function table that stands in for the speech SDK; its session entries reach the active
 * fake through g_fake, so a fake must be alive whenever one runs. Constructing a fake publishes it
 * and installs the table, and destroying it puts the previous table back. Session commands turn
 * the handle into a pool index, log the call and then act on that slot or the script. Getters
 * check the handle the same way but log nothing.
 */
#include "codecchannel/sdk/FakeTessarine.h"

#include "moru/MrTime.h"
#include "speechsdk/runtime/TessarineApiForTesting.h"

namespace csdk_test {
namespace {

FakeTessarine* g_fake = nullptr;
// Sessions are addresses inside this pool; the engine never looks inside.
char g_handles[FakeTessarine::kPool];

// Slots are handed out in order and not reused after a destroy, so one fake grants at most 64
// sessions in total and an old handle stays recognisable as dead.
se_session* Initialize(int rate, uint32_t features, uint32_t mode) {
    FakeTessarine& f = *g_fake;
    SdkCallRecord r;
    r.call = SdkCall::kInitialize;
    r.rate = rate;
    r.features = features;
    r.mode = mode;
    // A refused attempt is still logged, with session -1, and uses up no slot.
    if (f.failInitialize || f.m_next >= FakeTessarine::kPool) {
        f.Record(r);
        return nullptr;
    }
    const int i = f.m_next++;
    f.m_sessions[i] = {true, features, mode, 0};
    r.session = i;
    f.Record(r);
    return f.Handle(i);
}

// A record of `call` on session s; the caller adds the call's arguments.
SdkCallRecord CallOn(SdkCall call, se_session* s) {
    SdkCallRecord r;
    r.call = call;
    r.session = g_fake->Index(s);
    return r;
}

// Records a call whose one argument is an int.
void RecordValue(SdkCall call, se_session* s, int value) {
    SdkCallRecord r = CallOn(call, s);
    r.value = value;
    g_fake->Record(r);
}

void Destroy(se_session* s) {
    FakeTessarine& f = *g_fake;
    // The index is taken while the slot is still live. A second destroy gets -1 here, counts as a
    // fault and changes no slot.
    const SdkCallRecord r = CallOn(SdkCall::kDestroy, s);
    f.Record(r);
    if (r.session >= 0) f.m_sessions[r.session].live = false;
}

se_session* ReInitEx(se_session* s, uint32_t mode, uint32_t features, SdkCall call) {
    FakeTessarine& f = *g_fake;
    SdkCallRecord r = CallOn(call, s);
    r.mode = mode;
    r.features = features;
    f.Record(r);
    if (r.session < 0) return nullptr;
    FakeTessarine::Session& ss = f.m_sessions[r.session];
    if (f.failReInitialize) {
        ss.live = false;  // the SDK frees the session on failure
        return nullptr;
    }
    // Only these four bits follow the request; the others keep their value from Initialize. With
    // 0x9 stored and 0x12 requested, 0x8 stays, 0x2 is taken and the result is 0xA.
    constexpr uint32_t kTaken = 0x1u | 0x2u | 0x4u | 0x4000000u;
    ss.features = (ss.features & ~kTaken) | (features & kTaken);
    ss.mode = mode;
    return s;
}

// Passes the session's own features back in, so the merge leaves them unchanged and only the mode
// moves.
se_session* ReInitializeMode(se_session* s, uint32_t mode) {
    const int i = g_fake->Index(s);
    return ReInitEx(s, mode, i >= 0 ? g_fake->m_sessions[i].features : 0, SdkCall::kReInitializeMode);
}

se_session* ReInitializeModeEx(se_session* s, uint32_t mode, uint32_t features) {
    return ReInitEx(s, mode, features, SdkCall::kReInitializeModeEx);
}

// Both buffers must hold blockSamples elements, and may be the same one. For int16_t the cast
// truncates toward zero: at gain 0.5, 5 becomes 2 and -5 becomes -2.
template <class T>
void Scale(FakeTessarine& f, const T* in, T* out) {
    for (uint32_t j = 0; j < f.blockSamples; ++j) out[j] = static_cast<T>(in[j] * f.gain);
    if (f.advanceUsPerBlock) advance_mock_time(f.advanceUsPerBlock);
}

// Records a block call (with the detector values, when given) and scales
// the block of a live session.
template <class T>
void Process(SdkCall call, se_session* s, const T* in, T* out, const float* vad) {
    FakeTessarine& f = *g_fake;
    SdkCallRecord r = CallOn(call, s);
    r.inPlace = in == out;
    if (vad)
        for (int i = 0; i < 5; ++i) r.vad[i] = vad[i];
    // Logged before the checks, so a call with a dead session or a null buffer still shows up,
    // though it leaves the block and the mock clock alone.
    f.Record(r);
    if (r.session >= 0 && in && out) Scale(f, in, out);
}

void ProcessBlock(se_session* s, const int16_t* in, int16_t* out) {
    Process(SdkCall::kProcessBlock, s, in, out, nullptr);
}

void ProcessBlockVad(se_session* s, const int16_t* in, int16_t* out, const float* vad) {
    Process(SdkCall::kProcessBlockVad, s, in, out, vad);
}

void ProcessBlockFP(se_session* s, const float* in, float* out) {
    Process(SdkCall::kProcessBlockFP, s, in, out, nullptr);
}

void SelectQuality(se_session* s, int q) {
    FakeTessarine& f = *g_fake;
    RecordValue(SdkCall::kSelectQuality, s, q);
    // The network answer belongs to the fake, not to a session, so every live session reports the
    // change. Other qualities are only logged.
    if (f.followQuality && (q == 1 || q == 2)) f.network = q;
}

void SelectAudioPath(se_session* s, int path) { RecordValue(SdkCall::kSelectAudioPath, s, path); }

int CurrentMode(se_session* s) {
    const int i = g_fake->Index(s);
    return i >= 0 ? static_cast<int>(g_fake->m_sessions[i].mode) : 0;
}
uint32_t CurrentFeatures(se_session* s) {
    const int i = g_fake->Index(s);
    return i >= 0 ? g_fake->m_sessions[i].features : 0;
}
int CurrentNetwork(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->network : 0; }
uint32_t BypassState(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->bypass : 0; }

void EnableTxBwe(se_session* s, int on) { RecordValue(SdkCall::kEnableTxBwe, s, on); }

void EnableSnr(se_session* s) { g_fake->Record(CallOn(SdkCall::kEnableSnr, s)); }

double Snr(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->snr : 0.0; }
double SignalMagnitude(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->signalMagnitude : 0.0; }
float FrameSnr(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->frameSnr : 0.0f; }
float FrameSignalSq(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->signalSq : 0.0f; }
float FrameOutputSq(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->outputSq : 0.0f; }
float FrameNoiseSq(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->noiseSq : 0.0f; }
int FarTalker(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->farTalker : 0; }
int Latency(se_session* s) { return g_fake->Index(s) >= 0 ? g_fake->latency : 0; }
const char* Version() { return "fake SDK"; }

}  // namespace

FakeTessarine::FakeTessarine() {
    // Record drops entries once this capacity is full, so the log never reallocates and pointers
    // from Last stay valid until ClearCalls.
    m_calls.reserve(200000);
    // The entries are matched by position and must follow the field order of TessarineApi;
    // swapping two with the same signature, such as FrameSnr and FrameSignalSq, would still
    // compile.
    m_api = {&Initialize,      &Destroy,        &ReInitializeMode, &ReInitializeModeEx, &ProcessBlock,
             &ProcessBlockVad, &ProcessBlockFP, &SelectQuality,    &SelectAudioPath,    &CurrentMode,
             &CurrentFeatures, &CurrentNetwork, &BypassState,      &EnableTxBwe,        &EnableSnr,
             &Snr,             &SignalMagnitude, &FrameSnr,        &FrameSignalSq,      &FrameOutputSq,
             &FrameNoiseSq,    &FarTalker,      &Latency,          &Version};
    // Set before the table goes in, so an entry called through it finds the fake.
    g_fake = this;
    m_previous = SetTessarineApiForTesting(&m_api);
}

FakeTessarine::~FakeTessarine() {
    SetTessarineApiForTesting(m_previous);
    g_fake = nullptr;
}

FakeTessarine* FakeTessarine::Current() { return g_fake; }

se_session* FakeTessarine::Handle(int index) { return reinterpret_cast<se_session*>(&g_handles[index]); }

// Pool index of a live session; -1 for null. A call on a destroyed or
// foreign session is counted as a fault.
int FakeTessarine::Index(se_session* s) {
    if (s == nullptr) return -1;
    const char* p = reinterpret_cast<const char*>(s);
    if (p < g_handles || p >= g_handles + kPool) {
        ++m_faults;
        return -1;
    }
    const int i = static_cast<int>(p - g_handles);
    // Slots start out not live, so a pool address that was never handed out is a fault too.
    if (!m_sessions[i].live) {
        ++m_faults;
        return -1;
    }
    return i;
}

int FakeTessarine::Count(SdkCall call) const {
    int n = 0;
    for (const auto& r : m_calls) n += r.call == call ? 1 : 0;
    return n;
}

// Searches from the newest entry back; null when the call is not in the log.
const SdkCallRecord* FakeTessarine::Last(SdkCall call) const {
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        if (it->call == call) return &*it;
    return nullptr;
}

// A session also stops counting here after a scripted reinitialise failure, without any destroy.
int FakeTessarine::LiveSessions() const {
    int n = 0;
    for (const auto& s : m_sessions) n += s.live ? 1 : 0;
    return n;
}

}  // namespace csdk_test
