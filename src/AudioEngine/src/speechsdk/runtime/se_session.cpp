// Denoise session: the record, creation, model selection, re-initialisation
// and destruction.
#include "speechsdk/runtime/se_session.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "moru/MrTime.h"
#include "speechsdk/models/bnr/bnr.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/models/renderbwe/renderbwe_tables.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/models/se200tmr/se200tmr.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/models/txbwe/txbwe.h"
#include "speechsdk/models/vad/vad.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_ftd.h"
#include "speechsdk/runtime/se_model.h"
#include "speechsdk/runtime/se_pipeline.h"
#include "speechsdk/runtime/se_upper_band.h"

namespace {

nn_model* CreateBnr(uint32_t flags, const float* vad5, int32_t hop) {
    // The table hands models out as nn_model*, so callers get the embedded base. A failed
    // bnr_create stays null here, which SelectModels reports as a failure.
    bnr_model* b = bnr_create(flags, vad5, hop);
    return b != nullptr ? &b->base : nullptr;
}

// Both VAD sizes come back as void* and are cast to nn_vad_model* by the three wrappers below, so
// those may only be given pointers made here.
void* CreateVad(int32_t large) { return large != 0 ? vad24m_create() : vad2m_create(); }
void VadGainOn(void* v) { static_cast<nn_vad_model*>(v)->agc_enabled = 1; }
void VadProcess(void* v, const float* in, float* out) {
    auto* m = static_cast<nn_vad_model*>(v);
    m->process(m, in, out);
}
void VadDestroy(void* v) {
    auto* m = static_cast<nn_vad_model*>(v);
    m->destroy(m);
}

void* CreateTxBwe(uint32_t flags) { return txbwe_create(flags); }
void TxBweProcess(void* m, const float* in, float* out, int32_t part, int32_t enable) {
    auto* t = static_cast<txbwe_model*>(m);
    t->process(t, in, out, part, enable);
}
void TxBweReset(void* m) {
    auto* t = static_cast<txbwe_model*>(m);
    t->reset(t);
}
void TxBweDestroy(void* m) {
    auto* t = static_cast<txbwe_model*>(m);
    t->destroy(t);
}

// A network runs trained while its forward pass reads a table other than its
// documented construction (a trained table, or one a test swapped in).
bool RunsTrained(nn_network& n) {
    // A network without a documented construction reads as untrained. The test compares table
    // addresses, not contents, so a swapped-in copy with equal values counts as trained.
    const float* construction = nn_network_construction(n);
    return construction != nullptr && n.weights != construction;
}
bool Se200Trained() { return RunsTrained(se200_network()); }
bool Se100Trained() { return RunsTrained(se100_network()); }
bool Se200TmrTrained() { return RunsTrained(se200tmr_network()); }
bool Se1300Trained() { return RunsTrained(se1300_network()); }
bool Se1300TmrTrained() { return RunsTrained(se1300tmr_network()); }
// The render extension runs the frame classifier and its mask network; its
// envelope codebook is a constant with no trained form yet. Trained, the
// render models still rebuild an already wideband band, so automatic choices
// take them only where the manifest allows it (QIX_RENDERBWE_AUTOMATIC).
bool Bwe200ClsTrained() {
    // Both networks must be trained; one trained table alone still reads as untrained.
    return QIX_RENDERBWE_AUTOMATIC != 0 && RunsTrained(bwecls_render_network()) &&
           RunsTrained(bwe200cls_mask_network());
}
bool ParClsTrained() {
    return QIX_RENDERBWE_AUTOMATIC != 0 && RunsTrained(bwecls_render_network()) && RunsTrained(parcls_mask_network());
}

// Filled by position, so the order must match the fields of se_session_models. Neighbouring
// constructors share one signature, and swapping two of them would compile silently and put the
// wrong network in a slot.
const se_session_models kDefaultModels = {
    &se200_create,
    &se100_create,
    &se200tmr_create,
    &se1300_create,
    &se1300tmr_create,
    &se50hf_create,
    &bwe200cls_create,
    &parcls_create,
    &CreateBnr,
    &CreateVad,
    &VadGainOn,
    &VadProcess,
    &VadDestroy,
    &CreateTxBwe,
    &TxBweProcess,
    &TxBweReset,
    &TxBweDestroy,
    &spk_analysis_create,
    &spk_analysis_process,
    &spk_analysis_level_update,
    &spk_analysis_destroy,
    &spk_detector_create,
    &spk_detector_update,
    &spk_detector_destroy,
    &musicnet_create,
    &musicnet_destroy,
    &Se200Trained,
    &Se100Trained,
    &Se200TmrTrained,
    &Se1300Trained,
    &Se1300TmrTrained,
    &Bwe200ClsTrained,
    &ParClsTrained,
};

// Tessarine_Initialize loads this once into s->models, and the session then uses that pointer for
// re-initialisation and destruction too. A later swap therefore reaches only new sessions, and a
// table must outlive the sessions built with it.
std::atomic<const se_session_models*> g_models{&kDefaultModels};
// Kept as a pair with g_release: memory obtained through one must go back through its partner, so
// change them only while no session memory is outstanding.
std::atomic<void* (*)(size_t, size_t)> g_alloc{nullptr};
std::atomic<void (*)(void*)> g_release{nullptr};
std::atomic<uint64_t (*)()> g_clock{nullptr};

// One network slot's constructor and whether that network runs trained.
struct Network {
    nn_model* (*create)(uint32_t, int32_t);
    // May be null, which CreateNetwork treats as untrained.
    bool (*trained)();
};

// Separates two kinds of null result: a missing constructor leaves the slot empty without an
// error, while a constructor that returns null sets *failed. The flag is only ever raised here, so
// one variable can gather the outcome of several calls.
nn_model* CreateNetwork(Network n, uint32_t flags, bool* failed, uint8_t* trained) {
    *trained = 0;
    if (n.create == nullptr) return nullptr;
    nn_model* m = n.create(flags, 0);
    if (m == nullptr) *failed = true;
    if (m != nullptr && n.trained != nullptr && n.trained()) *trained = 1;
    return m;
}

// Empties a slot and returns the flag word of the model it held.
uint32_t EmptySlot(nn_model** slot) {
    // The flags must be read before the model is destroyed. Callers OR them into the replacement's
    // flags, so a rebuilt network keeps what its predecessor had set; an empty slot contributes 0.
    const uint32_t old = *slot != nullptr ? (*slot)->flags : 0u;
    se_model_destroy(*slot);
    *slot = nullptr;
    return old;
}

// Fills the network slots for the session's features; false when a
// constructor failed.
bool SelectModels(se_session* s, uint32_t bind, uint32_t mode) {
    // Each slot is emptied before its successor is built, so old and new networks never coexist
    // and a failure can't be rolled back; callers destroy the session on false. Pointers into the
    // slots, such as active and fade_from, must be cleared or reassigned by the caller.
    const se_session_models& t = *s->models;
    const uint32_t e = s->features;
    const uint32_t base = bind | kNnModelEnergies;
    bool failed = false;
    // The wrapper uses the small slot alone. It is given the address of s->vad5, so the session
    // record has to stay in place for as long as this model lives.
    if ((e & kSeFeatBnr) != 0) {
        const uint32_t old = EmptySlot(&s->small);
        if (t.bnr != nullptr) {
            s->small = t.bnr(old | base, s->vad5, 0);
            if (s->small == nullptr) failed = true;
        }
        return !failed;
    }
    const bool render = (e & kSeFeatRender) != 0;
    const Network se200{t.se200, t.se200_trained}, se100{t.se100, t.se100_trained};
    uint32_t old = EmptySlot(&s->large);
    s->large_trained = 0;
    if ((e & kSeFeatLarge) != 0) {
        // Example: features 0x8001002 (music mask, render, large) select parcls; without 0x8000000
        // they select bwe200cls. On the capture path only mode 1 changes the choice, from se1300
        // to se1300tmr.
        const Network n = render ? ((e & kSeFeatMusicMask) != 0 ? Network{t.parcls, t.parcls_trained}
                                                                 : Network{t.bwe200cls, t.bwe200cls_trained})
                                 : (mode == 1 ? Network{t.se1300tmr, t.se1300tmr_trained}
                                              : Network{t.se1300, t.se1300_trained});
        s->large = CreateNetwork(n, old | base, &failed, &s->large_trained);
        // Returning early leaves the small slot with its previous model, still owned by the
        // session and freed when the caller destroys it.
        if (failed) return false;
    }
    old = EmptySlot(&s->small);
    s->small_trained = 0;
    if ((e & kSeFeatSmall) != 0) {
        Network n{};
        uint32_t flags = base | old;
        if (render) {
            n = (e & kSeFeatSingle) != 0 ? se100 : se200;
        } else {
            // Mode 1 takes precedence over the single-network bit: a single-network capture
            // session runs se200tmr in mode 1 and se100 in modes 0 and 2.
            n = mode == 1 ? Network{t.se200tmr, t.se200tmr_trained} : ((e & kSeFeatSingle) != 0 ? se100 : se200);
            // Beside a large network, the small one takes 0x11 in place of kNnModelEnergies; with
            // bind 0x20 that gives 0x31 plus the inherited flags. Render sessions keep the base
            // flags in either case.
            flags = ((e & kSeFeatLarge) != 0 ? (bind | 0x11u) : base) | old;
        }
        s->small = CreateNetwork(n, flags, &failed, &s->small_trained);
    }
    return !failed;
}

// The mode's side stages; false on a failed constructor.
bool SetupVad(se_session* s, uint32_t mode) {
    // Needs s->pipeline and, for mode 2, s->rate to be set already. Stages that exist are kept, so
    // a mode change must free the VAD and far-talker detector first to have them rebuilt.
    const se_session_models& t = *s->models;
    const uint32_t e = s->features;
    s->mode = mode;
    s->far_talker = 0;
    const bool gains = mode == 1 && (e & kSeFeatModeGains) != 0;
    // The gains are reciprocal: 0.5617977 * 1.78 is about 1, so mode 1 lowers the level ahead of
    // processing and restores it afterwards. Other modes are set back to 1 explicitly because the
    // pipeline outlives a mode change.
    s->pipeline->in_gain = gains ? 0.5617977f : 1.0f;
    s->pipeline->out_gain = gains ? 1.78f : 1.0f;
    const bool renderOrBnr = (e & (kSeFeatRender | kSeFeatBnr)) != 0;
    // A capture session in mode 0 gets no VAD; render and noise-removal sessions get one although
    // their mode is always 0. An absent constructor is not a failure.
    if ((e & kSeFeatNoVad) == 0 && (renderOrBnr || mode != 0) && s->vad == nullptr && t.vad_create != nullptr) {
        const int32_t large = (e & kSeFeatBnr) != 0 ? 1 : 0;
        s->vad = t.vad_create(large);
        if (s->vad == nullptr) return false;
        s->vad_large = static_cast<uint32_t>(large);
        if (t.vad_enable_gain != nullptr) t.vad_enable_gain(s->vad);
    }
    if (mode == 1 && (e & kSeFeatFarTalker) != 0 && s->ftd == nullptr) {
        s->ftd = se_ftd_create(16000, 320, 0);
        if (s->ftd == nullptr) return false;
    }
    // Initialised again on each entry to mode 2, with coefficients for the device rate and not for
    // the 16 kHz model rate.
    if (mode == 2) hpf_init(&s->hpf, static_cast<int32_t>(s->rate), 130.0f);
    return true;
}

// Nulling the pointer matters as much as freeing it: SetupVad builds a VAD only when the slot is
// empty.
void DestroyVad(se_session* s) {
    if (s->vad != nullptr && s->models->vad_destroy != nullptr) s->models->vad_destroy(s->vad);
    s->vad = nullptr;
    s->vad_large = 0;
}

bool SupportedRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

// The model delay the latency reports: the active network's, plus the
// transmit extension's 80 samples.
uint32_t ModelDelay(const se_session* s) {
    // Example: an active network with a delay of 320 reports 320, or 400 with the transmit
    // extension present. Presence counts, not txbwe_enable, because the disabled extension still
    // delays by 80 samples.
    const int32_t d = s->active != nullptr ? s->active->delay : 0;
    return static_cast<uint32_t>(d) + (s->txbwe != nullptr ? 80u : 0u);
}

// Back to the start of a frame with no fade or load window under way.
void RestartFrames(se_session* s) {
    s->fade_count = 0;
    s->frames = 0;
    s->fade_from = nullptr;
    s->busy_ms = 0.0;
    // In 10 ms mode two blocks make one frame. Returning half to 0 makes the next block a first
    // half, and the cleared buffer keeps samples from before the restart out of it.
    if (s->ten_ms != 0) {
        s->half = 0;
        for (float& v : s->frame) v = 0.0f;
    }
}

}  // namespace

const se_session_models& se_session_default_models() { return kDefaultModels; }

uint32_t se_session_auto_network(const se_session* s, uint32_t n) {
    if (n == 3) return 3;
    auto trained = [s](uint32_t k) {
        // A slot must be filled as well as trained. Any k other than 1 is looked up in the large
        // slot, so n is expected to be 1, 2 or 3.
        return k == 1 ? s->small != nullptr && s->small_trained != 0 : s->large != nullptr && s->large_trained != 0;
    };
    if (trained(n)) return n;
    // Example: n = 2 with only the small network trained gives 1; with neither trained it gives 0,
    // and the caller keeps its current choice.
    const uint32_t other = n == 1 ? 2u : 1u;
    return trained(other) ? other : 0u;
}

const se_session_models* se_session_set_models_for_test(const se_session_models* models) {
    // Returns the earlier table so that a test can put it back by passing it in again.
    return g_models.exchange(models != nullptr ? models : &kDefaultModels);
}

void se_session_set_allocator_for_test(void* (*alloc)(size_t, size_t), void (*release)(void*)) {
    g_alloc.store(alloc);
    g_release.store(release);
}

void se_session_set_clock_for_test(uint64_t (*now_ns)()) { g_clock.store(now_ns); }

void* se_session_alloc(size_t count, size_t size) {
    // A replacement must return zero-filled memory, as calloc does: Tessarine_Initialize leaves
    // many fields unset, and cleaning up after a failure depends on unbuilt stages being null.
    auto a = g_alloc.load();
    return a != nullptr ? a(count, size) : std::calloc(count, size);
}

void se_session_release(void* p) {
    auto r = g_release.load();
    if (r != nullptr) {
        r(p);
    } else {
        std::free(p);
    }
}

uint64_t se_session_now() {
    auto c = g_clock.load(std::memory_order_relaxed);
    return c != nullptr ? c() : mr_steady_now_ns();
}

se_session* Tessarine_Initialize(int rate, uint32_t f, uint32_t mode) {
    // The capture path's modes are 0, 1 and 2 (the render path and the
    // wrapper take 0 whatever is given); another would be stored as given.
    const bool capture = (f & (kSeFeatBnr | kSeFeatRender)) == 0;
    // Render and noise-removal sessions accept any mode value, since their branches below
    // overwrite it with 0.
    if (!SupportedRate(rate) || (capture && mode > 2)) return nullptr;
    // Bit 15: every object of this session binds its portable form.
    const se_portable_scope portable((f & kSeFeatPortable) != 0);
    auto* s = static_cast<se_session*>(se_session_alloc(1, sizeof(se_session)));
    if (s == nullptr) return nullptr;
    // Stored before anything is built, because Tessarine_Destroy reads it even for a partly built
    // session.
    s->models = g_models.load();
    const se_session_models& t = *s->models;
    if ((f & kSeFeatPortable) == 0) se_set_avx2(1);

    uint32_t e = f;
    uint32_t p = 0;
    bool ok = true;
    if ((f & kSeFeatBnr) != 0) {
        // Keeps only the portable, 10 ms and no-VAD bits from the caller, then forces noise
        // removal, the small slot and no upper band. Example: f = 0x2000834 becomes 0x2002811.
        e = (f & 0x8810u) | 0x2002001u;
        p = 1;
        mode = 0;
    } else if ((f & kSeFeatRender) != 0) {
        // Clears the small, large, auto and noise-removal bits; adding 1 then sets just the small
        // bit, as the low three are zero. Example: 0x4001006 becomes 0x4001001. Auto is gone
        // before the next test, so a single-network session never switches automatically.
        if ((e & kSeFeatSingle) != 0) e = (f & ~0x2000007u) + 1;
        // Automatic switching needs both networks to choose from.
        if ((e & kSeFeatAuto) != 0) e |= 3;
        s->render_auto = e & kSeFeatAuto;
        s->analysis = t.analysis_create != nullptr ? t.analysis_create() : nullptr;
        ok = s->analysis != nullptr || t.analysis_create == nullptr;
        // The auto bit has moved to render_auto (as 4, not 1), so it must be copied before this
        // line removes it from the features.
        e = (e & ~(kSeFeatAuto | kSeFeatBnr)) | kSeFeatAudioPath;
        mode = 0;
        p = 0x41;
        if (ok && (e & kSeFeatNoDetector) == 0) {
            if (t.detector_create != nullptr) {
                s->detector = t.detector_create((e & kSeFeatDetectorNoLevel) == 0 ? 0x4000 : 0);
                ok = s->detector != nullptr;
            }
            if (ok && t.music_create != nullptr) {
                s->music = t.music_create(0);
                ok = s->music != nullptr;
            }
        }
    } else {
        if ((e & kSeFeatSingle) != 0) e = (f & ~0x2001007u) + 1;
        s->auto_switch = e & kSeFeatAuto;
        if (s->auto_switch != 0) e |= 3;
        p = 1;
        if ((e & kSeFeatTxBwe) != 0 && t.txbwe_create != nullptr) {
            s->txbwe = t.txbwe_create(0);
            ok = s->txbwe != nullptr;
        }
    }
    s->features = e;
    if (ok) {
        // Example: f = 0x1000080 gives 0x22, 0x80 alone gives 0x20, and the transmit bit without
        // 0x80 gives 0.
        const uint32_t b = (f & kSeFeatNoFadeIn) != 0 ? (0x20u | ((f & kSeFeatTxBwe) != 0 ? 0x02u : 0u)) : 0u;
        ok = SelectModels(s, b, mode);
    }
    if (ok) {
        // With both networks present the session starts on the small one. Creation fails if the
        // chosen slot is empty, whether neither size bit was set or its model is not compiled in.
        s->active = (e & kSeFeatSmall) != 0 ? s->small : s->large;
        s->network = (e & kSeFeatSmall) != 0 ? 1 : 2;
        ok = s->active != nullptr;
    }
    if (ok) {
        se_model_reset(s->active);
        // True when the render bit is set and the no-render-AGC bit is clear. It has to follow the
        // choice of active network, whose delay the AGC takes.
        if ((e & 0x5000u) == 0x1000u) {
            s->agc = se_agc_create(nullptr, 320, s->active->delay, 1, 0, 0.0f);
            ok = s->agc != nullptr;
        }
    }
    if (ok) {
        // Computed before the upper band and the pipeline, which are both built with this delay.
        s->delay = ModelDelay(s);
        if ((e & kSeFeatAudioPath) != 0) p |= 2;
        // With the single small network the upper-band stages never run (and
        // the 100-size network's delay is beyond the band processor's), so
        // its objects are not built; the pipeline flags stay the same.
        if ((e & kSeFeatNoUpperBand) == 0 && rate >= 32000) {
            const bool build = (e & kSeFeatSingle) == 0;
            if (rate != 32000 && (e & kSeFeatNoBandModel) == 0 && t.se50hf != nullptr) {
                if (build) {
                    // Passes 1 when the large network is enabled, else 0: features 0x3 give 1, 0x1
                    // gives 0.
                    s->upper_band_model = t.se50hf((e >> 1) & 1u, 0);
                    ok = s->upper_band_model != nullptr;
                }
                p |= 0x20;
            }
            if (ok && build) {
                s->upper_band = se_upper_band_create(static_cast<int32_t>(s->delay));
                ok = s->upper_band != nullptr;
            }
            // With these bits a capture session ends with p = 0x121 (0x123 with the audio-path
            // bit) and a render session with 0x163.
            p |= 0x120;
        }
    }
    if (ok) {
        if ((e & kSeFeatTenMs) != 0) s->ten_ms = 1;
        s->pipeline = se_pipeline_create(rate, 320, static_cast<int32_t>(s->delay), 1, p);
        s->rate = static_cast<uint32_t>(rate);
        ok = s->pipeline != nullptr;
    }
    if (ok) ok = SetupVad(s, mode);
    // The one failure exit. Once ok is false the later steps are skipped and their pointers stay
    // null, so the same destroy call handles a session stopped at any stage.
    if (!ok) {
        Tessarine_Destroy(s);
        return nullptr;
    }
    s->energy_scale = 1.0f;
    s->speech_snr = (e & kSeFeatFarTalker) != 0 ? -10.0f : 30.0f;
    s->lower = 0.2f;
    s->upper = 0.4f;
    s->tick_ns = 1.0;  // the clock reads nanoseconds
    if (s->auto_switch != 0) {
        s->load = static_cast<double>(s->upper);
        // A tenth of the gap between the thresholds: (0.4 - 0.2) * 0.1 = 0.02. The load itself
        // starts at the upper threshold.
        s->load_decay = (static_cast<double>(s->upper) - static_cast<double>(s->lower)) * 0.1;
    }
    // 3 means pass-through to se_session_auto_network, so a rebuild with both networks recommends
    // 3 while this value stands.
    s->reported = 3;
    if (s->render_auto != 0) {
        s->request = 3;
        s->recommended = 3;
    } else {
        s->recommended = s->network;
    }
    se_pipeline* pl = s->pipeline;
    // Points at the newest 320 samples of the band buffer, e.g. offset 160 in a buffer of 480. The
    // pipeline owns the memory, so these pointers are valid only as long as it is.
    if (pl->band1 != nullptr) s->band1_frame = pl->band1 + pl->band1_len - 320;
    if (pl->band2 != nullptr) s->band2_frame = pl->band2 + pl->band2_len - 320;
    return s;
}

void Tessarine_Destroy(se_session* s) {
    if (s == nullptr) return;
    // Every destroy slot is reached through the session's own table, so the record itself has to
    // be released last.
    const se_session_models& t = *s->models;
    DestroyVad(s);
    se_model_destroy(s->upper_band_model);
    if (s->detector != nullptr && t.detector_destroy != nullptr) t.detector_destroy(s->detector);
    if (s->music != nullptr && t.music_destroy != nullptr) t.music_destroy(s->music);
    if (s->analysis != nullptr && t.analysis_destroy != nullptr) t.analysis_destroy(s->analysis);
    se_agc_free(s->agc);
    se_ftd_free(s->ftd);
    if (s->txbwe != nullptr && t.txbwe_destroy != nullptr) t.txbwe_destroy(s->txbwe);
    se_free_if_set(s->upper_band);
    se_snr_free(s->snr);
    se_pipeline_destroy(s->pipeline);
    se_model_destroy(s->large);
    se_model_destroy(s->small);
    se_session_release(s);
}

// Returns s when it succeeds or has nothing to do. On failure the session has already been
// destroyed and null is returned, so the caller must replace its pointer with the result.
se_session* Tessarine_ReInitializeModeEx(se_session* s, uint32_t m, uint32_t f) {
    if (s == nullptr) return nullptr;
    // An unknown mode changes nothing, as another mode does on the render path.
    if (m > 2) return s;
    const se_portable_scope portable((s->features & kSeFeatPortable) != 0);
    const uint32_t old = s->features;
    // Never true for render or noise-removal sessions (0x1000 and 0x2000000), whose mode stays 0.
    const bool modeChange = (old & 0x2001000u) == 0 && s->mode != m;
    // The networks may stay unless the single-network bit flips; a noise-removal session keeps its
    // model regardless.
    const bool keep = ((old ^ f) & kSeFeatSingle) == 0 || (old & kSeFeatBnr) != 0;
    // Only the small, large, auto and single bits come from f. Example: old 0x833 with f =
    // 0x4000000 gives 0x4000830.
    s->features = (f & 0x4000007u) | (old & ~0x4000007u);
    if (modeChange) {
        DestroyVad(s);
        se_ftd_free(s->ftd);
        s->ftd = nullptr;
        // Mode 1 has networks of its own, so entering or leaving it needs a new selection, while 0
        // to 2 and back replaces just the side stages. s->mode still holds the previous mode here;
        // SetupVad writes the new one.
        if (keep && m != 1 && s->mode != 1) {
            if (!SetupVad(s, m)) {
                Tessarine_Destroy(s);
                return nullptr;
            }
            return s;
        }
    } else if (keep) {
        return s;
    }
    uint32_t& e = s->features;
    if ((e & kSeFeatRender) != 0) {
        if ((e & kSeFeatSingle) != 0) e = (e & ~7u) + 1;
        s->render_auto = e & kSeFeatAuto;
        if ((e & kSeFeatAuto) != 0) e |= 3;
        e &= ~kSeFeatAuto;
    } else {
        if ((e & kSeFeatSingle) != 0) e = (e & ~0x1007u) + 1;
        s->auto_switch = e & kSeFeatAuto;
        if ((e & kSeFeatAuto) != 0) e |= 3;
    }
    // Must be read before SelectModels frees the models. It carries the small or large choice over
    // to the new pair, as the old pointers can't be compared afterwards.
    const bool wasSmall = s->active != nullptr && s->active == s->small;
    s->active = nullptr;
    s->fade_from = nullptr;
    if (!SelectModels(s, 0x20, m)) {
        Tessarine_Destroy(s);
        return nullptr;
    }
    if (s->small != nullptr) {
        s->active = (wasSmall || s->large == nullptr) ? s->small : s->large;
    } else {
        s->active = s->large;
    }
    if (s->active == nullptr) {
        Tessarine_Destroy(s);
        return nullptr;
    }
    // Pass-through (3) survives the rebuild; otherwise the number follows the slot now active.
    if (s->network != 3) s->network = s->active == s->large ? 2 : 1;
    s->request = 0;
    // The render analysis's last report, unless it names an untrained network.
    uint32_t recommended = s->network;
    if (s->small != nullptr && s->large != nullptr) {
        // Example: a report of 2 with only the small network trained recommends 1; if neither is
        // trained, the current network stays recommended.
        const uint32_t pick = se_session_auto_network(s, s->reported);
        if (pick != 0) recommended = pick;
    }
    s->recommended = recommended;
    // Posts the recommendation as a request, after the line above has dropped any older one; the
    // block thread takes it at a frame boundary.
    if (s->render_auto != 0) s->request = s->recommended;
    se_model_reset(s->active);
    RestartFrames(s);
    // The latency follows the networks now in use.
    s->delay = ModelDelay(s);
    // The VAD and far-talker detector were freed at the start of the mode change and are rebuilt
    // here for the new mode.
    if (modeChange && !SetupVad(s, m)) {
        Tessarine_Destroy(s);
        return nullptr;
    }
    return s;
}

se_session* Tessarine_ReInitializeMode(se_session* s, uint32_t mode) {
    if (s == nullptr) return nullptr;
    // Passing the session's own features leaves the single-network bit unchanged, so only a
    // capture session whose mode differs is altered.
    return Tessarine_ReInitializeModeEx(s, mode, s->features);
}

void Tessarine_Enable_TxBwe(se_session* s, int on) {
    if (s == nullptr) return;
    // Only the low byte is kept, so pass 0 or 1.
    s->txbwe_enable = static_cast<uint8_t>(on & 0xff);
}

void Tessarine_Reset_Audio_Pipeline(se_session* s) {
    if (s == nullptr || s->active == nullptr) return;
    const se_portable_scope portable((s->features & kSeFeatPortable) != 0);
    se_model_reset(s->active);
    se_model_reset(s->upper_band_model);
    // These 80 samples wait to be output with the next frame; left in place, they would carry
    // audio from before the reset into the new stream.
    std::memset(s->band2_lag, 0, sizeof s->band2_lag);
    if (s->upper_band != nullptr) se_upper_band_reset(s->upper_band);
    if (s->txbwe != nullptr && s->models->txbwe_reset != nullptr) s->models->txbwe_reset(s->txbwe);
    // Ends a fade under way on the active network. A pending request is left alone, so a posted
    // switch still takes place after the reset.
    RestartFrames(s);
}
