#pragma once
// 160-point STFT of the speech SDK: sine-windowed analysis of 160-sample
// frames and their overlap-add synthesis at a hop of 80 samples (16 kHz:
// 10 ms frames, 5 ms hop), for one frame or the four frames of a 20 ms model
// frame. Spectra are 81 bins in 162 floats (se_rfft.h); four spectra lie back
// to back at a stride of 162 floats.
//
// Threads:
//   1. Pure functions on caller buffers: any thread, no allocation, no lock,
//      no state of their own, no failure path.
//   2. The caller's overlap buffer (80 floats, zero at start) carries the
//      windowed second half of the last frame; one synthesis at a time per
//      overlap buffer.
//   3. Every operation has an AVX2+FMA twin (*_avx2) with the same arguments;
//      the caller binds one form (se_use_avx2()) and must not call a twin on
//      a processor without AVX2 and FMA. Analyses are bit-identical across
//      forms; the twins' synthesis fuses the overlap-add, so output samples
//      may differ in the last bit while the overlap buffer is identical.
//
// Pass-through: analysis then unchanged synthesis returns the input 80
// samples late, scaled by sin^2(pi n / 160) + sin^2(pi (79 - n) / 160)
// (0.98037..0.99961; the window pair is not power-complementary).
//
//   float block[400], spectra[648], work[160], out[320], overlap[80] = {};
//   se_stft_analyze_160_x4(block, spectra, work);
//   ... modify spectra ...
//   se_stft_synthesize_160_x4(spectra, out, overlap);

// frame: 160 floats, only read; spectrum: 162 floats; work: 160 floats,
// overwritten. work may be frame's buffer or spectrum's (162 floats).
void se_stft_analyze_160(const float* frame, float* spectrum, float* work);
void se_stft_analyze_160_avx2(const float* frame, float* spectrum, float* work);

// block: 400 floats (frame f is block[80 f .. 80 f + 159]); spectra: 648
// floats; work: 160 floats apart from both (the AVX2 twin leaves it alone).
void se_stft_analyze_160_x4(const float* block, float* spectra, float* work);
void se_stft_analyze_160_x4_avx2(const float* block, float* spectra, float* work);

// Two frames 80 apart (frames: 240 floats) into two spectra of 162 floats,
// each its own work buffer.
void se_stft_analyze_160_x2(const float* frames, float* spectrum0, float* spectrum1);
void se_stft_analyze_160_x2_avx2(const float* frames, float* spectrum0, float* spectrum1);

// spectrum: 162 floats, destroyed (floats 0..159 left holding the inverse
// transform); out: 80 floats; overlap: 80 floats, updated.
void se_stft_synthesize_160(float* spectrum, float* out, float* overlap);
void se_stft_synthesize_160_avx2(float* spectrum, float* out, float* overlap);

// Two syntheses in turn: spectrum0 to out[0..79], spectrum1 to out[80..159].
void se_stft_synthesize_160_x2(float* spectrum0, float* spectrum1, float* out, float* overlap);
void se_stft_synthesize_160_x2_avx2(float* spectrum0, float* spectrum1, float* out, float* overlap);

// spectra: 648 floats, all four destroyed as above; out: 320 floats.
void se_stft_synthesize_160_x4(float* spectra, float* out, float* overlap);
void se_stft_synthesize_160_x4_avx2(float* spectra, float* out, float* overlap);
