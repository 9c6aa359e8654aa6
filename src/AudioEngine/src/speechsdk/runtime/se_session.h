#pragma once
// The denoise session behind Tessarine_*: one stream at a device rate, its
// model-rate pipeline, up to two enhancement networks on 20 ms frames of 320
// samples at 16 kHz, and the side stages (VAD, SDK AGC, upper bands, transmit
// bandwidth extension, far-talker detection, the 130 Hz high-pass and the
// render analysis).
//
// Threads:
//   1. Creation, re-initialisation and destruction allocate: run them off the
//      audio thread. Block functions, controls and getters run on the one
//      thread that owns the session, between blocks; they allocate, lock and
//      log nothing.
//   2. The model table (se_session_models) is read at creation and
//      re-initialisation; tests replace it before creating a session.
//   3. Tessarine_SelectQuality, Tessarine_SelectAudioPath and
//      Tessarine_Current_Network may also run on another thread while a block
//      runs. The fields they share with the block thread (request, network,
//      auto_switch, render_auto, bypass_request, recommended, active) are
//      written, and read across threads, only through se_shared_load /
//      se_shared_store; the block thread takes a request at a frame boundary
//      by clearing the value it read, so one posted meanwhile waits for the
//      next boundary. Nothing there waits or locks.
//
// Ownership: the session owns every record it points at (the models through
// their destroy slots). Models that are not compiled in have a null
// constructor in the table: their slot stays empty.
//
//   se_session* s = Tessarine_Initialize(48000, 0x834 | 0x40, 0);
//   Tessarine_Process_Block_FP(s, in, out);   // 480 samples in 10 ms mode
//   Tessarine_Destroy(s);
#include <cstddef>
#include <cstdint>

#include "speechsdk/runtime/nn_model.h"

struct se_pipeline;
struct se_upper_band;
struct se_agc;
struct se_ftd;
struct spk_detector;
struct spk_analysis;
struct musicnet_model;

// Constructors and per-frame calls of every model a session may hold. A null
// constructor means the model is not compiled in: its slot stays empty (a
// network slot, the VAD, the upper-band network or the transmit extension),
// which is not a failure; a constructor that returns null is.
struct se_session_models {
    // Enhancement networks: (model flags, hop); the hop is always 0.
    nn_model* (*se200)(uint32_t flags, int32_t hop);
    nn_model* (*se100)(uint32_t flags, int32_t hop);
    nn_model* (*se200tmr)(uint32_t flags, int32_t hop);
    nn_model* (*se1300)(uint32_t flags, int32_t hop);
    nn_model* (*se1300tmr)(uint32_t flags, int32_t hop);
    nn_model* (*se50hf)(uint32_t flags, int32_t hop);
    nn_model* (*bwe200cls)(uint32_t flags, int32_t hop);
    nn_model* (*parcls)(uint32_t flags, int32_t hop);
    // The noise-removal wrapper reads the five VAD values through vad5.
    nn_model* (*bnr)(uint32_t flags, const float* vad5, int32_t hop);

    // VAD models, opaque: large = 1 the five-value 320-sample model, 0 the
    // one-value 128-sample model. enable_gain switches the model's input
    // gain on; process writes 5 (large) or 1 (small) values.
    void* (*vad_create)(int32_t large);
    void (*vad_enable_gain)(void* vad);
    void (*vad_process)(void* vad, const float* in, float* out);
    void (*vad_destroy)(void* vad);

    // Transmit bandwidth extension, opaque: process on the 320-sample frame
    // in place (enable 0: an 80-sample delay).
    void* (*txbwe_create)(uint32_t flags);
    void (*txbwe_process)(void* m, const float* in, float* out, int32_t part, int32_t enable);
    void (*txbwe_reset)(void* m);
    void (*txbwe_destroy)(void* m);

    // Render-path records.
    spk_analysis* (*analysis_create)();
    void (*analysis_process)(spk_analysis* a, const float* x, int n);
    int (*analysis_level_update)(spk_analysis* a, int fading, const float* energies);
    void (*analysis_destroy)(spk_analysis* a);
    spk_detector* (*detector_create)(int flags);
    int (*detector_update)(spk_detector* d, const float* x, int n);
    void (*detector_destroy)(spk_detector* d);
    musicnet_model* (*music_create)(int32_t flags);
    void (*music_destroy)(musicnet_model* m);

    // Whether each enhancement network runs a trained table; false while it
    // runs its documented construction (a delay line or a fixed filter, not
    // an enhancer). A null entry reads as untrained, and so do the render
    // models while QIX_RENDERBWE_AUTOMATIC is 0. Automatic choices (the
    // load rule, the render analysis) never take an untrained network.
    bool (*se200_trained)();
    bool (*se100_trained)();
    bool (*se200tmr_trained)();
    bool (*se1300_trained)();
    bool (*se1300tmr_trained)();
    bool (*bwe200cls_trained)();
    bool (*parcls_trained)();
};

// The compiled-in models.
const se_session_models& se_session_default_models();
// Tests: the table later creations and re-initialisations use (null: the
// default). Returns the previous one.
const se_session_models* se_session_set_models_for_test(const se_session_models* models);
// Tests: the allocator of the session record and the SNR history (null: calloc/free).
void se_session_set_allocator_for_test(void* (*alloc)(size_t count, size_t size), void (*release)(void* p));
// Tests: the clock the load rule reads, in ns (null: the platform tick clock, mock-aware).
void se_session_set_clock_for_test(uint64_t (*now_ns)());

// One-pole 130 Hz high-pass of mode 2.
struct hpf_state {
    float a;
    float y1;
    float x1;
};
void hpf_init(hpf_state* h, int32_t rate, float fc);
void hpf_process(hpf_state* h, const float* in, float* out, int32_t n);

// One-second SNR estimate from the per-frame energies.
struct se_snr_history {
    int32_t index;
    int32_t count;
    int32_t frame_len;
    float speech_mag;
    float noise_mag;
    float signal_mag;
    float snr_db;
    float* entries;  // [count][5], E0..E4
};
se_snr_history* se_snr_create(int32_t frame_len, int32_t count);
void se_snr_free(se_snr_history* h);
void se_snr_update(se_snr_history* h, const float* e);

// Feature-flag bits.
constexpr uint32_t kSeFeatSmall = 0x1;
constexpr uint32_t kSeFeatLarge = 0x2;
constexpr uint32_t kSeFeatAuto = 0x4;
constexpr uint32_t kSeFeatNoVad = 0x10;
constexpr uint32_t kSeFeatFarTalker = 0x20;
constexpr uint32_t kSeFeatNoFadeIn = 0x80;
constexpr uint32_t kSeFeatModeGains = 0x400;
constexpr uint32_t kSeFeatTenMs = 0x800;
constexpr uint32_t kSeFeatRender = 0x1000;
constexpr uint32_t kSeFeatNoUpperBand = 0x2000;
constexpr uint32_t kSeFeatNoRenderAgc = 0x4000;
constexpr uint32_t kSeFeatPortable = 0x8000;
constexpr uint32_t kSeFeatNoDetector = 0x10000;
constexpr uint32_t kSeFeatAudioPath = 0x20000;
constexpr uint32_t kSeFeatNoBandModel = 0x400000;
constexpr uint32_t kSeFeatDetectorNoLevel = 0x800000;
constexpr uint32_t kSeFeatTxBwe = 0x1000000;
constexpr uint32_t kSeFeatBnr = 0x2000000;
constexpr uint32_t kSeFeatSingle = 0x4000000;
constexpr uint32_t kSeFeatMusicMask = 0x8000000;

// Status-word bits of the pipeline.
constexpr int32_t kSeStatusPassThrough = 0x1;
constexpr int32_t kSeStatusDetector = 0x2;
constexpr int32_t kSeStatusMusic = 0x4;
constexpr int32_t kSeStatusNoProcessing = 0x8;

constexpr int32_t kSeFadeSamples = 9600;  // 30 frames of cross-fade
constexpr int32_t kSeLoadWindow = 50;     // frames per load window

// Fields in this order; allocated zero-filled.
struct se_session {
    uint32_t ten_ms;
    uint32_t half;
    uint32_t request;
    uint32_t network;
    uint32_t auto_switch;
    uint32_t features;
    uint32_t delay;
    int32_t far_talker;
    float frame_snr;
    float agc_gain_db;
    float energy_scale;
    se_pipeline* pipeline;
    se_upper_band* upper_band;
    nn_model* upper_band_model;
    float* band2_frame;
    float* band1_frame;
    uint32_t bypass_request;
    int32_t bypass_hold;
    se_agc* agc;
    uint32_t render_auto;
    uint32_t recommended;
    uint32_t reported;
    spk_detector* detector;
    musicnet_model* music;
    spk_analysis* analysis;
    se_ftd* ftd;
    void* txbwe;
    uint8_t txbwe_enable;
    nn_model* small;
    nn_model* large;
    nn_model* active;
    nn_model* fade_from;
    hpf_state hpf;
    void* vad;
    uint32_t vad_large;
    float speech_snr;
    uint32_t vad_count;
    uint32_t mode;
    int32_t fade_count;
    float fade_step;
    int32_t frames;
    uint32_t rate;
    uint64_t block_start;
    double tick_ns;
    double busy_ms;
    double load;
    double load_decay;
    float lower;
    float upper;
    se_snr_history* snr;
    float frame[320];
    float fade_out[320];
    // A float block with a sample outside [-1, 1] (or not finite) is read
    // from here after the engine's sample rule (20 ms at 48 kHz at most).
    float clean_in[960];
    float vad5[5];
    float hop_buf[128];
    float hop_out[3];
    int32_t hop_fill;
    // With the transmit extension, the last 80 samples of the upper-band
    // network's band, which waits those 80 samples more (the extension's
    // delay on the network's band).
    float band2_lag[80];
    // The model table the session was built with (its per-frame slots).
    const se_session_models* models;
    // Whether slot 1 and slot 2 run trained tables (set with the slots).
    uint8_t small_trained;
    uint8_t large_trained;
};

// One-word atomic access to the fields the controls of another thread share
// with the block thread; the record keeps its plain layout.
template <typename T>
inline T se_shared_load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void se_shared_store(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}
// Clears `field` when it still holds `seen`; false when another value was
// stored since it was read.
inline bool se_shared_clear(uint32_t& field, uint32_t seen) {
    return __atomic_compare_exchange_n(&field, &seen, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// The network an automatic choice of n (1 small, 2 large, 3 pass-through)
// takes: n when its slot runs a trained table (pass-through always), else
// the other slot when that one does, else 0 (no choice).
uint32_t se_session_auto_network(const se_session* s, uint32_t n);

// The pieces of the block functions, exposed for the tests.
void se_session_process_frame(se_session* s, int32_t part);
void se_session_analyze_render(se_session* s, int32_t part);
void se_session_update_network_switch(se_session* s);
// The clock reading the block functions take, ns.
uint64_t se_session_now();
// Internal: the allocator the session files share.
void* se_session_alloc(size_t count, size_t size);
void se_session_release(void* p);
