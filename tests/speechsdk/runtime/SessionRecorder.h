/*
 * Gives a session test control over what each model answers and an ordered log of what was asked
 * of it. A SessionRecorder makes itself the target of Current(), installs RecordingModels() and
 * puts the session on the TestNow() clock. Calls made through the table then land in the free
 * functions below, which read their settings from that Recorder and append to its log. The
 * recorder has to outlive every record made through it, because the destroy doubles use Current()
 * without a null check. Nothing here locks, so calls must not overlap between threads.
 */
#pragma once
// A model table of recording doubles for the denoise-session tests: every
// constructor builds a record whose slots log their calls ("se200.process 3")
// and pass the frame through; the render records are the real ones with
// logging per-frame calls. Installed for the life of a SessionRecorder.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_session.h"

namespace session_test {

// base has to stay the first member: the session holds only the nn_model pointer, and both Of()
// and the free() in RecDestroy rely on it being the address of the whole record.
struct RecModel {
    nn_model base;
    char name[16];
};

struct Recorder;
// Null except while a SessionRecorder exists. The static local in an inline function gives one
// pointer shared by every translation unit that includes this header.
inline Recorder*& Current() {
    static Recorder* r = nullptr;
    return r;
}

struct Recorder {
    std::vector<std::string> log;
    // Constructor names whose next call returns null.
    std::map<std::string, int> fail;
    // Delays the network doubles report, by name.
    std::map<std::string, int32_t> delays{{"se200", 80},     {"se200tmr", 80}, {"se100", 180},
                                          {"se1300", 159},   {"se1300tmr", 160}, {"se50hf", 80},
                                          {"bwe200cls", 80}, {"parcls", 80},   {"bnr", 80}};
    // Flag words the constructors were given, by name.
    std::map<std::string, uint32_t> flags;
    // Counts the network, VAD and txbwe doubles only. The analysis, detector and music records are
    // real ones, freed by their own destroy functions, and never touch it.
    int live = 0;  // records alive
    float vad_value = 0.75f;
    int detector_result = 0;
    int music_result = 0;
    int level_result = 0;
    // Copied into a network's record on each call whose part has bit 2 set, so a change takes
    // effect from the next such call.
    float energies[7] = {1, 2, 3, 4, 5, 6, 7};
    // Output gain and clock cost (ns per call) of the network doubles, by name.
    std::map<std::string, float> gain;
    std::map<std::string, uint64_t> cost_ns;
    // Network doubles that report an untrained table (the others are trained).
    std::set<std::string> untrained;
    // Silences only entries made through Add(), the per-frame ones. Create, destroy, bind, reset
    // and gain entries push to the log directly and still appear.
    bool log_frames = true;

    void Add(const std::string& s) {
        if (log_frames) log.push_back(s);
    }
    // The mapped value is the number of failures left: with fail["se200"] = 2 the next two creates
    // return null and the third succeeds.
    bool Fails(const std::string& n) {
        auto it = fail.find(n);
        if (it == fail.end() || it->second == 0) return false;
        --it->second;
        return true;
    }
    // Calls logged since the last Clear that start with prefix.
    int Count(const std::string& prefix) const {
        int c = 0;
        // A plain prefix match, so "se200" also counts "se200tmr.process 3"; pass "se200." to
        // count one network. An empty prefix counts the whole log.
        for (const auto& s : log) c += s.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return c;
    }
    void Clear() { log.clear(); }
};

inline RecModel* Of(nn_model* m) { return reinterpret_cast<RecModel*>(m); }

inline uint64_t& TestNow();

// Shared body of the process and passthrough slots. Each call is logged and charged to the clock,
// but output is written only when part has bit 2: part 1 leaves out untouched, parts 2 and 3 fill
// it.
inline void RecStep(nn_model* m, const float* in, float* out, int32_t part, const char* what) {
    Recorder& r = *Current();
    const std::string n(Of(m)->name);
    r.Add(n + "." + what + " " + std::to_string(part));
    auto c = r.cost_ns.find(n);
    // The cost is per call, not per frame: at 1000 ns, a frame run as part 1 and then part 2
    // advances the clock by 2000.
    if (c != r.cost_ns.end()) TestNow() += c->second;
    if ((part & 2) != 0) {
        auto g = r.gain.find(n);
        const float k = g != r.gain.end() ? g->second : 1.0f;
        // Sample by sample, so in and out may be the same buffer.
        for (int i = 0; i < 320; ++i) out[i] = in[i] * k;
        // Writes seven consecutive floats starting at removed_sum, so it depends on the order of
        // the nn_model fields from there on.
        std::memcpy(&m->removed_sum, r.energies, sizeof(r.energies));
    }
}
inline void RecProcess(nn_model* m, const float* in, float* out, int32_t part) { RecStep(m, in, out, part, "process"); }
inline void RecPass(nn_model* m, const float* in, float* out, int32_t part) { RecStep(m, in, out, part, "pass"); }
inline void RecDestroy(nn_model* m) {
    Current()->live -= 1;
    Current()->log.push_back(std::string(Of(m)->name) + ".destroy");
    std::free(m);
}
// Stores the new fade but leaves base.flags and Recorder::flags at their creation values; the
// bound flags show up only in the log.
inline void RecBind(nn_model* m, uint32_t flags, int32_t fade) {
    m->fade_count = fade;
    Current()->log.push_back(std::string(Of(m)->name) + ".bind " + std::to_string(flags));
}

inline nn_model* MakeModel(const char* name, uint32_t flags) {
    Recorder& r = *Current();
    // Logged before the failure check, so a refused create still leaves an entry while flags and
    // live stay unchanged.
    r.log.push_back(std::string(name) + ".create " + std::to_string(flags));
    if (r.Fails(name)) return nullptr;
    r.flags[name] = flags;
    auto* m = static_cast<RecModel*>(std::calloc(1, sizeof(RecModel)));
    // calloc zeroed the record and at most 15 characters are copied, so name always ends in a
    // null.
    std::strncpy(m->name, name, sizeof(m->name) - 1);
    m->base.flags = flags;
    // The long-delay variants of the small networks match the large ones.
    const std::string n(name);
    // With bit 0 set, se200 reports 159 and se200tmr 160 whatever the delays map holds; a test
    // that overrides those entries affects only the form without the bit. A name absent from the
    // map gets delay 0.
    m->base.delay = (flags & 1u) != 0 && n == "se200" ? 159 : (flags & 1u) != 0 && n == "se200tmr" ? 160 : r.delays[n];
    // Keeps the pointer, not a copy. The callers here pass string literals, which outlive the
    // record.
    m->base.descriptor = name;
    m->base.level_db = -70.0f;
    m->base.out_gain = 1.0f;
    m->base.fade_count = (flags & kNnModelNoFadeIn) != 0 ? 0 : kNnModelFadeSamples;  // as the binds do
    m->base.process = RecProcess;
    m->base.passthrough = RecPass;
    m->base.destroy = RecDestroy;
    m->base.bind = RecBind;
    r.live += 1;
    return &m->base;
}

// The stringized name is also the key into fail, delays, gain, cost_ns and flags, so those maps
// must use exactly this spelling.
#define SESSION_TEST_NET(n) \
    inline nn_model* Make_##n(uint32_t f, int32_t) { return MakeModel(#n, f); }
SESSION_TEST_NET(se200)
SESSION_TEST_NET(se100)
SESSION_TEST_NET(se200tmr)
SESSION_TEST_NET(se1300)
SESSION_TEST_NET(se1300tmr)
SESSION_TEST_NET(se50hf)
SESSION_TEST_NET(bwe200cls)
SESSION_TEST_NET(parcls)
#undef SESSION_TEST_NET

inline nn_model* MakeBnr(uint32_t f, const float*, int32_t) { return MakeModel("bnr", f); }

#define SESSION_TEST_TRAINED(n) \
    inline bool Trained_##n() { return Current()->untrained.count(#n) == 0; }
SESSION_TEST_TRAINED(se200)
SESSION_TEST_TRAINED(se100)
SESSION_TEST_TRAINED(se200tmr)
SESSION_TEST_TRAINED(se1300)
SESSION_TEST_TRAINED(se1300tmr)
SESSION_TEST_TRAINED(bwe200cls)
SESSION_TEST_TRAINED(parcls)
#undef SESSION_TEST_TRAINED

struct RecVad {
    int large;
};
inline void* VadCreate(int32_t large) {
    Recorder& r = *Current();
    r.log.push_back(large != 0 ? "vad.create large" : "vad.create small");
    if (r.Fails("vad")) return nullptr;
    r.live += 1;
    return new RecVad{large};
}
inline void VadGain(void*) { Current()->log.push_back("vad.gain"); }
inline void VadProcess(void* v, const float*, float* out) {
    Recorder& r = *Current();
    r.Add("vad.process");
    // The large form answers five values and the small form one; the rest of the caller's buffer
    // is left as it was.
    const int n = static_cast<RecVad*>(v)->large != 0 ? 5 : 1;
    for (int i = 0; i < n; ++i) out[i] = r.vad_value;
}
inline void VadDestroy(void* v) {
    Current()->live -= 1;
    Current()->log.push_back("vad.destroy");
    delete static_cast<RecVad*>(v);
}

inline void* TxCreate(uint32_t) {
    Recorder& r = *Current();
    r.log.push_back("txbwe.create");
    if (r.Fails("txbwe")) return nullptr;
    r.live += 1;
    // The int carries no state; it only gives the session a distinct non-null handle for TxDestroy
    // to delete.
    return new int(0);
}
inline void TxProcess(void*, const float* in, float* out, int32_t part, int32_t enable) {
    Current()->Add("txbwe.process " + std::to_string(part) + " " + std::to_string(enable));
    // Copies the full 320 samples whatever part and enable say. The test skips the in-place case,
    // where memcpy on overlapping memory would be undefined.
    if (in != out) std::memcpy(out, in, sizeof(float) * 320);
}
inline void TxReset(void*) { Current()->log.push_back("txbwe.reset"); }
inline void TxDestroy(void* m) {
    Current()->live -= 1;
    Current()->log.push_back("txbwe.destroy");
    delete static_cast<int*>(m);
}

inline spk_analysis* AnalysisCreate() {
    Recorder& r = *Current();
    r.log.push_back("analysis.create");
    if (r.Fails("analysis")) return nullptr;
    // A real record, since the table pairs this slot with the real spk_analysis_destroy.
    return spk_analysis_create();
}
inline void AnalysisProcess(spk_analysis*, const float*, int n) {
    Current()->Add("analysis.process " + std::to_string(n));
}
inline int AnalysisLevel(spk_analysis*, int fading, const float*) {
    Current()->Add("analysis.level " + std::to_string(fading));
    return Current()->level_result;
}
inline spk_detector* DetectorCreate(int flags) {
    Recorder& r = *Current();
    r.log.push_back("detector.create " + std::to_string(flags));
    if (r.Fails("detector")) return nullptr;
    return spk_detector_create(flags);
}
inline int DetectorUpdate(spk_detector*, const float*, int n) {
    Current()->Add("detector.update " + std::to_string(n));
    return Current()->detector_result;
}
inline int32_t MusicProcess(musicnet_model*, const float*, int n, const float*) {
    Current()->Add("music.process " + std::to_string(n));
    return Current()->music_result;
}
inline musicnet_model* MusicCreate(int32_t flags) {
    Recorder& r = *Current();
    r.log.push_back("music.create");
    if (r.Fails("music")) return nullptr;
    musicnet_model* m = musicnet_create(flags);
    // Only the process slot is replaced; the rest of the record stays as musicnet_create left it,
    // so musicnet_destroy can free it.
    if (m != nullptr) m->process = MusicProcess;
    return m;
}

inline const se_session_models& RecordingModels() {
    // Initialized by position, so the order must follow the members of se_session_models. Swapping
    // two entries of the same type, such as Make_se200 and Make_se100, would still compile.
    static const se_session_models t = {
        Make_se200,    Make_se100,    Make_se200tmr, Make_se1300,     Make_se1300tmr, Make_se50hf,
        Make_bwe200cls, Make_parcls,  MakeBnr,       VadCreate,       VadGain,        VadProcess,
        VadDestroy,    TxCreate,      TxProcess,     TxReset,         TxDestroy,      AnalysisCreate,
        AnalysisProcess, AnalysisLevel, spk_analysis_destroy, DetectorCreate, DetectorUpdate,
        spk_detector_destroy, MusicCreate, musicnet_destroy,
        Trained_se200, Trained_se100, Trained_se200tmr, Trained_se1300, Trained_se1300tmr, Trained_bwe200cls,
        Trained_parcls,
    };
    return t;
}

// Installs the recording table (and a test clock at 0 ns) for its life.
struct SessionRecorder : Recorder {
    // Current() is set before the table goes in, so no double can run without a recorder.
    SessionRecorder() {
        Current() = this;
        prev = se_session_set_models_for_test(&RecordingModels());
        se_session_set_clock_for_test(&Clock);
        TestNow() = 0;
    }
    // Puts back the earlier table but sets Current() to null rather than to an earlier recorder,
    // so recorders must not be nested.
    ~SessionRecorder() {
        se_session_set_models_for_test(prev);
        se_session_set_clock_for_test(nullptr);
        Current() = nullptr;
    }
    // Time stands still unless a network double with a cost_ns entry runs or the test writes
    // TestNow() itself.
    static uint64_t Clock() { return TestNow(); }
    const se_session_models* prev = nullptr;
};

// The test clock, ns.
inline uint64_t& TestNow() {
    static uint64_t now = 0;
    return now;
}

// Device samples per block.
inline int BlockSamples(int rate, bool tenMs) {
    const int per20 = rate == 44100 ? 882 : rate / 50;
    // For example, 48000 Hz gives 960 samples for 20 ms and 480 for 10 ms; 44100 Hz gives 882 and
    // 441.
    return tenMs ? per20 / 2 : per20;
}

}  // namespace session_test
