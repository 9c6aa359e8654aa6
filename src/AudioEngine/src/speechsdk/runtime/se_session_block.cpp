// Denoise session: the block functions, the frame driver, the render analysis,
// requested and load-driven network switching and the mode-2 high-pass. Runs
// on the session's audio thread: nothing here allocates, locks or logs.
#include <cmath>
#include <cstring>

#include "dsp/modelrate/se_pipeline.h"
#include "moru/MrSampleConvert.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_ftd.h"
#include "speechsdk/runtime/se_model.h"
#include "speechsdk/runtime/se_pipeline.h"
#include "speechsdk/runtime/se_session.h"
#include "speechsdk/runtime/se_upper_band.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// removed_sum heads a run of floats read as an array: se_snr_update takes e[0] to e[4], so the
// fields after it in nn_model must stay adjacent and in order.
const float* Energies(const nn_model* m) { return &m->removed_sum; }

// A pending request takes effect at a frame boundary. A control on another
// thread may post one meanwhile: the request is cleared only if it still
// holds the value taken, else the new one waits for the next boundary.
void TakeRequest(se_session* s) {
    // In the 10 ms mode half is 0 just before part 1, so one network runs both parts of a frame.
    if (s->ten_ms != 0 && s->half != 0) return;
    const uint32_t request = se_shared_load(s->request);
    if (request == 0) return;
    if (request != s->network) {
        nn_model* const old = s->active;
        bool crossFade = false;
        s->fade_from = old;
        // Network 3 keeps the active model: the status bit and the network number change, and no
        // cross-fade starts.
        if (request == 3) {
            s->pipeline->bypass |= kSeStatusPassThrough;
            se_shared_store(s->network, 3u);
            s->fade_step = 1.0f / kSeFadeSamples;
            s->frames = 0;
        } else {
            s->pipeline->bypass &= ~kSeStatusPassThrough;
            s->fade_step = 1.0f / kSeFadeSamples;
            s->frames = 0;
            if (s->small != nullptr && s->large != nullptr) {
                if (s->analysis != nullptr) s->analysis->holdoff_blocks = 2;
                nn_model* const next = (request & 2u) != 0 ? s->large : s->small;
                // On the way back from network 3 to the model still active, next equals old: there
                // is no reset and no fade, and this count is zeroed again below.
                s->fade_count = kSeFadeSamples;
                if (next != old) {
                    const se_portable_scope portable((s->features & kSeFeatPortable) != 0);
                    se_model_reset(next);
                    next->fade_count = 0;  // the session's cross-fade replaces it
                    crossFade = true;
                }
                se_shared_store(s->active, next);
            }
            se_shared_store(s->network, request);
        }
        if (!crossFade) {
            s->fade_from = nullptr;
            s->fade_count = 0;
            s->busy_ms = 0.0;
        }
    }
    se_shared_clear(s->request, request);
}

// The five VAD values of the frame from the session's own VAD model.
void RunVad(se_session* s) {
    const se_session_models& t = *s->models;
    if (s->vad == nullptr || t.vad_process == nullptr) return;
    if (s->vad_large != 0) {
        t.vad_process(s->vad, s->frame, s->vad5);
        return;
    }
    // This model takes hops of 128 samples, so a frame holds two and a half. hop_fill carries the
    // rest: from 0, a frame runs two hops and keeps 64 samples; the next needs only 64, runs three
    // hops and keeps none.
    int32_t need = 128 - s->hop_fill;
    int32_t rest = 320;
    for (;;) {
        std::memcpy(s->hop_buf + s->hop_fill, s->frame + (320 - rest), sizeof(float) * static_cast<size_t>(need));
        s->hop_fill = 0;
        rest -= need;
        // The last three hop results, oldest first: after a two-hop frame hop_out[0] is still the
        // previous frame's last hop. The means of neighbours fill them up to five values below.
        s->hop_out[0] = s->hop_out[1];
        s->hop_out[1] = s->hop_out[2];
        t.vad_process(s->vad, s->hop_buf, &s->hop_out[2]);
        need = 128;
        if (rest <= 127) break;
    }
    std::memcpy(s->hop_buf, s->frame + (320 - rest), sizeof(float) * static_cast<size_t>(rest));
    s->hop_fill = rest;
    s->vad5[0] = s->hop_out[0];
    s->vad5[1] = (s->hop_out[0] + s->hop_out[1]) / 2.0f;
    s->vad5[2] = s->hop_out[1];
    s->vad5[3] = (s->hop_out[1] + s->hop_out[2]) / 2.0f;
    s->vad5[4] = s->hop_out[2];
}

// Mixes the new network's output in fade_out with what the old model's passthrough left in frame.
// The old signal's weight is t cubed: 1 at the first sample of the fade, 0.125 at its middle.
void CrossFade(se_session* s) {
    const float step = s->fade_step;
    for (int32_t i = 0; i < 320; ++i) {
        const float t = static_cast<float>(s->fade_count - i) * step;
        s->frame[i] = s->fade_out[i] + (s->frame[i] - s->fade_out[i]) * (t * t * t);
    }
    const int32_t before = s->fade_count;
    s->fade_count -= 320;
    // The frame count restarts with each fading frame and busy_ms with the last, so the next load
    // window does not begin with the piled-up time of two models.
    s->frames = 0;
    if (before <= 320) {
        s->fade_from = nullptr;
        s->busy_ms = 0.0;
    }
}

template <typename Sample>
struct Io;

template <>
struct Io<int16_t> {
    static void In(se_pipeline* p, float* d, const int16_t* x, int32_t n) { se_pipeline_input_pcm16(p, d, x, n); }
    static void Out(se_pipeline* p, int16_t* y, const float* d, int32_t n) { se_pipeline_output_pcm16(p, y, d, n); }
    static void Exchange(se_pipeline* p, const int16_t* x, int16_t* y, float* d, int32_t n) {
        se_pipeline_exchange_pcm16(p, x, y, d, n);
    }
};

template <>
struct Io<float> {
    static void In(se_pipeline* p, float* d, const float* x, int32_t n) { se_pipeline_input_float(p, d, x, n); }
    static void Out(se_pipeline* p, float* y, const float* d, int32_t n) { se_pipeline_output_float(p, y, d, n); }
    static void Exchange(se_pipeline* p, const float* x, float* y, float* d, int32_t n) {
        se_pipeline_exchange_float(p, x, y, d, n);
    }
};

// Float blocks cross the engine's sample rule before any stage sees them: a
// NaN or an infinity would stay in the filters' and networks' state and make
// every later block non-finite.
const int16_t* CleanInput(se_session*, const int16_t* in, int32_t) { return in; }
const float* CleanInput(se_session* s, const float* in, int32_t n) {
    return n <= 0 ? in
                  : mr_sample::SanitizedBlock(in, s->clean_in, static_cast<size_t>(n),
                                              sizeof s->clean_in / sizeof s->clean_in[0]);
}

// Runs one block. In the 10 ms mode a frame spans three calls: one with half set takes its first
// 160 samples, the next, with half 0, takes the last 160 and runs part 1 with the whole frame at
// hand, and the third runs part 2 and puts the first 160 out. A sample thus leaves two calls, or
// 320 samples, after it came in.
template <typename Sample>
void ProcessBlock(se_session* s, const Sample* in, Sample* out) {
    in = CleanInput(s, in, s->pipeline->count(s->pipeline, s->ten_ms == 0 ? 320 : 160));
    TakeRequest(s);
    // Taken after TakeRequest, so a model reset does not count as load.
    s->block_start = se_session_now();
    se_pipeline* p = s->pipeline;
    if (s->ten_ms == 0) {
        Io<Sample>::In(p, s->frame, in, 320);
        // The analysis must see the input before processing overwrites the frame in place.
        se_session_analyze_render(s, 3);
        se_session_process_frame(s, 3);
        Io<Sample>::Out(p, out, s->frame, 320);
        s->frames += 1;
    } else {
        if (s->half == 0) {
            Io<Sample>::Exchange(p, in, out, s->frame + 160, 160);
            se_session_analyze_render(s, 1);
            se_session_process_frame(s, 1);
        } else {
            // Part 2 must come before the exchange, which puts out frame[0..159] and fills the
            // same place with the start of the next frame.
            se_session_process_frame(s, 2);
            Io<Sample>::Exchange(p, in, out, s->frame, 160);
            se_session_analyze_render(s, 2);
            s->frames += 1;
        }
        s->half = ~s->half;
    }
    se_session_update_network_switch(s);
}

// Stores the caller's VAD values before the block runs. In the 10 ms mode two calls make up one
// frame: the first fills vad5[0..2] from values 0, 2 and 4, the second vad5[3..4] from values 1
// and 3, in time for part 1. Part 2 reads vad_count, so the early overwrite of vad5 does not reach
// it. Null keeps the previous values.
void StoreVad(se_session* s, const float* vad) {
    if (vad == nullptr) return;
    if (s->ten_ms == 0) {
        std::memcpy(s->vad5, vad, sizeof(float) * 5);
    } else if (s->half != 0) {
        std::memcpy(&s->vad5[0], &vad[0], sizeof(float));
        std::memcpy(&s->vad5[1], &vad[2], sizeof(float));
        std::memcpy(&s->vad5[2], &vad[4], sizeof(float));
    } else {
        std::memcpy(&s->vad5[3], &vad[1], sizeof(float));
        std::memcpy(&s->vad5[4], &vad[3], sizeof(float));
    }
}

// The upper-band network delays its band by its own delay, the network's
// band also goes through the transmit extension's 80 samples: the band
// waits 80 samples more, whenever the upper-band network writes its frame.
void DelayBand2ByTheTxBwe(se_session* s) {
    float* b = s->band2_frame;
    if (b == nullptr) return;
    float tail[80];
    // Saved first, since the move overwrites them. Sample 0 goes out at place 80, sample 240 at
    // place 0 of the next frame.
    std::memcpy(tail, b + 240, sizeof tail);
    std::memmove(b + 80, b, 240 * sizeof(float));
    std::memcpy(b, s->band2_lag, sizeof tail);
    std::memcpy(s->band2_lag, tail, sizeof tail);
}
}  // namespace

void hpf_init(hpf_state* h, int32_t rate, float fc) {
    // The feedback factor of a one-pole high-pass, 1 - 2 pi fc / rate: 80 Hz at 16000 Hz would
    // give about 0.9686.
    h->a = static_cast<float>(1.0 + static_cast<double>(fc) * (-2.0 * kPi) / static_cast<double>(rate));
    h->y1 = 0.0f;
    h->x1 = 0.0f;
}

void hpf_process(hpf_state* h, const float* in, float* out, int32_t n) {
    // A cut-off of 0 or below gives a factor of at least 1 and turns the filter off. out is then
    // not written, which passes the signal through only when it is the same buffer as in, as in
    // se_session_process_frame.
    if (!(h->a < 1.0f)) return;
    float y1 = h->y1;
    float x1 = h->x1;
    const float a = h->a;
    for (int32_t i = 0; i < n; ++i) {
        const float x = in[i];
        y1 = y1 * a + (x - x1);
        out[i] = y1;
        x1 = x;
    }
    h->y1 = y1;
    h->x1 = x1;
}

// Feeds the newest input to the analysis, the detector and the music model: frame[160..319] in
// part 1, all 320 samples in part 3, and frame[0..159] in part 2, where the exchange has just put
// the start of the next frame.
void se_session_analyze_render(se_session* s, int32_t part) {
    if (se_shared_load(s->bypass_request) != 0) return;
    const se_session_models& t = *s->models;
    const float* x = part == 1 ? s->frame + 160 : s->frame;
    const int n = s->ten_ms != 0 ? 160 : 320;
    if (s->analysis != nullptr && t.analysis_process != nullptr) t.analysis_process(s->analysis, x, n);
    if (s->detector != nullptr && t.detector_update != nullptr) {
        if (t.detector_update(s->detector, x, n) != 0) {
            s->pipeline->bypass |= kSeStatusDetector;
            if (s->analysis != nullptr) s->analysis->block_flags |= 0x20u;
        } else {
            s->pipeline->bypass &= ~kSeStatusDetector;
        }
    }
    if (s->music != nullptr) {
        if (s->music->process(s->music, x, n, Energies(s->active)) != 0) {
            s->pipeline->bypass |= kSeStatusMusic;
        } else {
            s->pipeline->bypass &= ~kSeStatusMusic;
        }
        if (s->music->music_prob > 0.3f && s->analysis != nullptr) s->analysis->block_flags |= 0x40u;
    }
}

// Processes the frame in place. Bit 0 of part covers the once-a-frame work on the whole input, bit
// 1 the work that needs the finished output; 3 does both in one call.
void se_session_process_frame(se_session* s, int32_t part) {
    se_pipeline* p = s->pipeline;
    const se_session_models& t = *s->models;
    if (se_shared_load(s->bypass_request) != 0) {
        // The status bit outlasts the request: the count drops once per processed frame, so the
        // bit clears in the 100th, about 2 s after processing resumes.
        s->bypass_hold = 100;
        p->bypass |= kSeStatusNoProcessing;
        return;
    }
    const bool single = (s->features & kSeFeatSingle) != 0;
    if (!single) {
        if (s->upper_band_model != nullptr) {
            s->upper_band_model->process(s->upper_band_model, s->band2_frame, s->band2_frame, part);
            if (s->txbwe != nullptr && (part & 2) != 0) DelayBand2ByTheTxBwe(s);
        }
        if (s->upper_band != nullptr) {
            se_upper_band_process(s->upper_band, s->band1_frame,
                                  s->upper_band_model != nullptr ? nullptr : s->band2_frame,
                                  static_cast<uint32_t>(part));
        }
    }
    if ((part & 1) != 0) {
        if (s->bypass_hold > 0 && --s->bypass_hold == 0) p->bypass &= ~kSeStatusNoProcessing;
        if (s->mode == 2) hpf_process(&s->hpf, s->frame, s->frame, 320);
        RunVad(s);
        if (s->vad != nullptr || (s->features & kSeFeatNoVad) != 0) {
            uint32_t c = 0;
            // Gives 0 to 5. The speech test further down needs all five, so a single value of 0.4
            // fails it.
            for (float v : s->vad5) c += static_cast<double>(v) > 0.499 ? 1u : 0u;
            s->vad_count = c;
        }
        if (s->agc != nullptr) {
            se_agc_analyze(s->agc, s->frame, s->vad5);
            const float g = s->agc->cur_gains[319];
            const float gg = g * g;
            // The model's energies are multiplied by this below, which divides them by the squared
            // gain: a gain of 2 gives 0.25. The small term keeps the result finite at gain 0.
            s->energy_scale = static_cast<float>(1.0 / (static_cast<double>(gg) + 1e-17));
            s->agc_gain_db = static_cast<float>(10.0 * std::log10(static_cast<double>(g)));
        }
    }
    nn_model* a = s->active;
    if (s->fade_from == nullptr) {
        a->process(a, s->frame, s->frame, part);
    } else {
        // The new model must read the frame before the old one's passthrough overwrites it.
        a->process(a, s->frame, s->fade_out, part);
        s->fade_from->passthrough(s->fade_from, s->frame, s->frame, part);
    }
    if (part == 1) return;
    if (s->fade_from != nullptr) CrossFade(s);
    if (s->txbwe != nullptr && t.txbwe_process != nullptr) {
        t.txbwe_process(s->txbwe, s->frame, s->frame, 3, single ? 0 : s->txbwe_enable);
    }
    a->removed_energy *= s->energy_scale;
    a->out_energy *= s->energy_scale;
    a->in_energy *= s->energy_scale;
    const float snrDb = a->snr_db;
    if (s->agc != nullptr) {
        se_agc_apply(s->agc, s->frame, Energies(a));
        // Mode 0 is what Tessarine_Enable_AGC sets; in the other modes the AGC still runs, but its
        // gains are not handed to the pipeline.
        if (s->agc->mode == 0) se_pipeline_apply_gains(p, s->agc->cur_gains, 0, 320);
    }
    if ((s->features & kSeFeatRender) != 0) {
        if (s->analysis != nullptr && t.analysis_level_update != nullptr) {
            const int r = t.analysis_level_update(s->analysis, s->fade_count + a->fade_count, Energies(a));
            a->level_db = s->analysis->noise_level_db;
            if (r != 0) {
                const uint32_t n = r == 1 ? 1u : 2u;
                s->reported = n;
                // An untrained network is never the automatic choice.
                const uint32_t pick = se_session_auto_network(s, n);
                if (pick != 0) {
                    se_shared_store(s->recommended, pick);
                    if (se_shared_load(s->render_auto) != 0) se_shared_store(s->request, pick);
                }
            }
        }
    } else {
        const bool valid = snrDb > -20.0f;
        const bool speech = s->vad_count >= 5;
        if (valid && speech) {
            // Moves a tenth of the way to the frame's SNR: from 0, two speech frames at 10 dB give
            // 1.0 and then 1.9.
            s->speech_snr = static_cast<float>(static_cast<double>(s->speech_snr) +
                                               (static_cast<double>(snrDb) - static_cast<double>(s->speech_snr)) * 0.1);
        }
        if (s->ftd != nullptr) {
            s->far_talker = se_ftd_update(s->ftd, valid ? 1 : 0, speech ? 1 : 0, snrDb, s->speech_snr, a->in_energy);
        }
    }
    s->frame_snr = snrDb;
    // frame_snr keeps the measured value for its getter; with these two features the pipeline gets
    // a fixed one.
    float sp = snrDb;
    if ((s->features & kSeFeatBnr) != 0) {
        sp = 20.0f;
    } else if (single) {
        sp = -20.0f;
    }
    se_pipeline_set_snr(p, sp, 20.0f, -10.0f);
    if (s->snr != nullptr) se_snr_update(s->snr, Energies(a));
}

void se_session_update_network_switch(se_session* s) {
    const uint64_t now = se_session_now();
    s->busy_ms += static_cast<double>(now - s->block_start) * s->tick_ns * 1e-6;
    if (s->frames < kSeLoadWindow) return;
    double t = s->busy_ms;
    // Network 1's time is scaled up before it meets the thresholds: 200 ms of work counts as 908
    // ms, or as 2200 ms with kSeFeatSingle.
    if (s->network == 1) t *= (s->features & kSeFeatSingle) != 0 ? 11.0 : 4.54;
    t *= 0.001;
    const double prev = s->load - s->load_decay;
    s->load = prev;
    // The load rises at once but falls slowly. Without a load_decay it covers 4.6 percent of the
    // gap per window: from 1.0 with a new value of 0.5 it goes to 0.977.
    if (t > prev) {
        s->load = t;
    } else if (s->load_decay == 0.0) {
        s->load = prev + (t - prev) * 0.046;
    }
    s->frames = 0;
    s->busy_ms = 0.0;
    if (se_shared_load(s->auto_switch) == 0 || s->fade_from != nullptr) return;
    // The load rule moves only to a network that runs trained: an untrained
    // one passes its input through.
    if (s->network == 1) {
        if (s->load < static_cast<double>(s->lower) && se_session_auto_network(s, 2) == 2) {
            se_shared_store(s->request, 2u);
            s->load_decay = 0.0;
        }
    } else if (s->network == 2 || s->network == 3) {
        if (s->load > static_cast<double>(s->upper) && se_session_auto_network(s, 1) == 1) {
            se_shared_store(s->request, 1u);
            // Delays the way back to network 2: the load now sinks by a fixed step and reaches
            // lower after about 60 windows, or later if a busy window lifts it. From 0.9 with
            // lower at 0.3 the step is 0.01.
            s->load_decay = (s->load - static_cast<double>(s->lower)) / 60.0;
        }
    }
}

void Tessarine_Process_Block(se_session* s, const int16_t* in, int16_t* out) {
    if (s == nullptr || in == nullptr || out == nullptr) return;
    ProcessBlock<int16_t>(s, in, out);
}

void Tessarine_Process_Block_FP(se_session* s, const float* in, float* out) {
    if (s == nullptr || in == nullptr || out == nullptr) return;
    ProcessBlock<float>(s, in, out);
}

// The given values matter when no VAD model of the session runs, since RunVad overwrites vad5;
// without such a model they are counted only if kSeFeatNoVad is set.
void Tessarine_Process_Block_Vad(se_session* s, const int16_t* in, int16_t* out, const float* vad) {
    if (s == nullptr || in == nullptr || out == nullptr) return;
    StoreVad(s, vad);
    ProcessBlock<int16_t>(s, in, out);
}

void Tessarine_Process_Block_FP_Vad(se_session* s, const float* in, float* out, const float* vad) {
    if (s == nullptr || in == nullptr || out == nullptr) return;
    StoreVad(s, vad);
    ProcessBlock<float>(s, in, out);
}
