#pragma once
// Render-path music classifier: tells music from speech in the far-end
// signal so the session can bypass its denoiser for music.
//
// Per render block (160 or 320 samples at 16 kHz) it decimates to 8 kHz with
// a 26-tap low-pass, takes a 320-point Hann magnitude frame
// every 160 decimated samples (20 ms), and every 16 frames runs a small
// streaming convolutional network (47 layers, a layer table run through the
// frame's kernel table) on 17 rows: the previous cycle's last row and the 16
// new ones. The pass is spread over 8 consecutive calls, one phase per call,
// so no single block carries a whole pass. At the end of a pass the two
// outputs give the music probability, and the decision rule (start-up rule,
// then histories of the active denoiser's energies and SNR) the debounced
// decision.
//
// The network runs its trained table (musicnet.qxnw) by default; the
// construction (all weights zero, dense bias (-8, +8): probability near
// 1e-7, never music) stays selectable.
//
// Threads:
//   1. Create and destroy off the audio thread (create allocates and, the
//      first time, builds the weight table). The frame step runs on the one
//      thread that drives the session's render frames; it allocates, locks
//      and logs nothing.
//   2. The form (portable or AVX2+FMA) is fixed at creation by se_use_avx2().
//
//   musicnet_model* m = musicnet_create(flags);   // null: gate closed or no memory
//   int music = m->process(m, block, 320, energies);
//   float p = m->music_prob;
//   musicnet_destroy(m);                           // null accepted
#include <cstdint>

constexpr int MUSICNET_TAPS = 26;
constexpr int MUSICNET_KEEP = 24;     // input samples kept between calls
constexpr int MUSICNET_BINS = 161;
constexpr int MUSICNET_ROWS = 17;     // spectrogram rows per pass
constexpr int MUSICNET_STATE_BYTES = 938912;
constexpr int MUSICNET_WEIGHT_VALUES = 251690;

// The decimator's taps (symmetric), 16 kHz to 8 kHz.
extern const float musicnet_taps[MUSICNET_TAPS];

struct musicnet_model;
using musicnet_process_fn = int32_t (*)(musicnet_model*, const float*, int, const float*);

struct musicnet_model {
    int32_t startup;        // passes left under the start-up rule
    float music_prob;       // probability of the last completed pass
    const char* descriptor;
    float* state;           // musicnet_state_size() bytes
    musicnet_process_fn process;
    int32_t music_on;       // the decision; the process result
    int32_t frame_idx;      // spectrogram frames written in this cycle
    int32_t fwd_phase;      // next forward phase; 8: no pass under way
    int32_t dec_count;      // decimated samples in dec_frame
    int32_t raw_count;      // input samples toward the next 320
    int32_t energy_frames;  // model frames summed since the last pass
    uint32_t music_bits;    // decision history, newest in bit 0
    uint32_t close_bits;    // the model kept most of the signal
    uint32_t removed_bits;  // the model removed most of the signal
    uint32_t snr_bits;      // model-frame SNR history
    float rem_energy_sum;
    float out_energy_sum;
    float in_energy_sum;
    float x_hist[344];
    float dec_frame[320];
    float spec_work[322];
    float spectrogram[MUSICNET_ROWS][MUSICNET_BINS];
    float logits[2];
};

// Creation flag bits are the session's; none is read here.
musicnet_model* musicnet_create(int32_t flags = 0);
void musicnet_destroy(musicnet_model* m);
int32_t musicnet_state_size();

// One render block; n = 160 or 320. energies: the active denoiser record's
// words from removed_sum on ([2] removed, [3] out, [4] in energy, [6] SNR dB).
int32_t musicnet_process(musicnet_model* m, const float* samples, int n, const float* energies);
int32_t musicnet_process_avx2(musicnet_model* m, const float* samples, int n, const float* energies);

// Phase `phase` (0..7) of a pass; other phases do nothing.
void musicnet_forward(float* logits, const float* spectrogram, float* state, int phase);
void musicnet_forward_avx2(float* logits, const float* spectrogram, float* state, int phase);

// End of a pass: energy histories, probability, decision.
void musicnet_prob(musicnet_model* m);

// The network as the frame holds it, for tests (layer table, plan, weights).
struct nn_network;
nn_network& musicnet_network();
// The trained table as embedded (musicnet.qxnw through musicnet_table.S), in
// the plan's layout with its descriptor slot; the default while
// kMusicnetTrainedIsDefault.
const float* musicnet_trained_weights();
extern const bool kMusicnetTrainedIsDefault;
// First layer of each phase; entry 8 is the layer count.
extern const int32_t musicnet_phase_first[9];
