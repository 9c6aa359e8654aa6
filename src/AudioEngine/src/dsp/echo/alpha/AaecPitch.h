#pragma once
// Voicing analyses of the alpha echo canceller.
//
// Pitch detector (AAEC_pitch_*): on the linear filter's output in the time
// domain; decimates to 2 kHz, whitens, searches three pitch candidates,
// tracks them over ten frames by dynamic programming and qualifies the best
// lags (2 kHz samples, 5..30, or 0), which the double-talk detector takes as
// near-end speech.
// Pitch tracker (CPitchTrack): harmonic summation on power spectra of the
// echo estimate and the linear output; tracks the output pitch (Hz) and
// raises a voiced flag for the post-filter.
//
// Threads: one of each per core, on the core's thread; creation allocates,
// frame calls do not.
// Ownership: AAEC_pitch_create returns a state released with
// AAEC_pitch_destroy; CPitchTrack owns its arrays.
//
//   AAEC_PITCH* p = AAEC_pitch_create(48000);
//   AAEC_pitch_detection(p, timeBuffer1024);      // reads 649 samples at 48 kHz, 217 at 16 kHz
//   const float* lags = p->qualified;             // 3 lags, best first
// The 64-lag autocorrelation of the detector's whitened 128-sample block:
// c[L] = sum over i of e[i] e[i + L] in double, each sum in order of i.
// The AVX2 twin forms four lags per vector with fused steps; a product of
// two floats is exact in double, so fusing changes nothing (bit for bit).
void PitchAutocorrPortable(const float* e, double* c);
void PitchAutocorrAvx2(const float* e, double* c);  // only where the CPU has AVX2

struct AAEC_PITCH {
    int fs = 16000;
    // The autocorrelation form, chosen at init (tests may set it).
    void (*autocorr)(const float* e, double* c) = PitchAutocorrPortable;
    float score[10][4] = {};
    float lag[10][4] = {};
    float path[4] = {};
    float current[4] = {};
    float qualified[3] = {};
    float margin[3] = {};
    float dec[128] = {};
    float energy = 0;
};

AAEC_PITCH* AAEC_pitch_create(int fs);
void AAEC_pitch_init(AAEC_PITCH* p, int fs);
int AAEC_pitch_destroy(AAEC_PITCH* p);
// Samples the detection reads from the time buffer: 649 at 48 kHz, 217 otherwise.
int AAEC_pitch_input_length(int fs);
void AAEC_pitch_detection(AAEC_PITCH* p, const float* x);
// Clears the outputs (path scores, current and qualified lags, margins).
void AAEC_pitch_clear_outputs(AAEC_PITCH* p);
float compute_no_pitch_score(float r0, float r1, float r2, float r3);
int equalize_data(const float* coef, const float* in, float* out);
void compute_pitch(AAEC_PITCH* p, const float* e);
void dynamic_programming(AAEC_PITCH* p);
void qualify_pitch(AAEC_PITCH* p);
float det3x3(const float* m);

// The pitch tracker's harmonic summation over its 31 candidates (100 ..
// 400 Hz in 10 Hz steps): bins[h - 1][i] is harmonic h of candidate i
// (lane 31 unused), harm[i] the candidate's harmonic count, w[h - 1] the
// weight. Each candidate's sum adds its harmonics in order; the first
// candidate with the largest sum wins. The AVX2 twin sums eight candidates
// per vector, each lane as the portable form does (bit for bit); the
// tracker runs the portable form (the twin's gathers are slower).
struct PitchHarmonics {
    int bins[20][32];
    int harm[32];
    float w[21];
};
int PitchBestPortable(const PitchHarmonics& t, const float* P, int n);
int PitchBestAvx2(const PitchHarmonics& t, const float* P, int n);  // only where the CPU has AVX2

class CPitchTrack {
public:
    CPitchTrack(int N, int bins, int rate);
    bool Init();
    float GetPitch(const float* P, int n) const;
    void UpdateProb(float a, float b, bool farVad);
    // unchanged: PY and PE hold what the previous call read (same lengths);
    // the two pitches found then are kept in place of searching again.
    bool Process(const float* PY, int nY, const float* PE, int nE, float a, float b, bool farVad,
                 bool unchanged = false);
    int GetPitchGain(float* G, int nG, const float* R, int nR, const float* prob, int nP);
    float EchoPitch() const { return m_echoPitch; }
    float OutputPitch() const { return m_outPitch; }
    float TrackedPitch() const { return m_hist[2]; }
    bool Voiced() const { return m_voiced != 0; }
    bool Jump() const { return m_jump != 0; }
    bool EchoFlag() const { return m_echo != 0; }
    int Bins() const { return m_bins; }
    // Summation form (tests; the AVX2 one only where the CPU has it).
    void SetSummation(int (*best)(const PitchHarmonics&, const float*, int)) {
        m_best = best;
        m_searched = false;
    }

private:
    int m_bins;
    float m_rho;
    float m_freq[31] = {};
    // Bins of the harmonics, made by Init, so a frame does no float-to-int
    // conversions (clamped to the call's n).
    PitchHarmonics m_tab{};
    int (*m_best)(const PitchHarmonics&, const float*, int) = PitchBestPortable;
    float m_hist[3] = {100.f, 100.f, 100.f};
    bool m_ready = false;
    // The last Process searched both spectra, of these lengths.
    bool m_searched = false;
    int m_searchedY = 0, m_searchedE = 0;
    float m_echoPitch = 0, m_outPitch = 0;
    unsigned char m_jump = 1, m_echo = 1, m_voiced = 0;
    int m_lowCount = 0, m_highCount = 0;
};
