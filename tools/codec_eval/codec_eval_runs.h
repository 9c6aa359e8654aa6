#pragma once
// The codecs codec_eval compares, each as a whole-clip run at 16 kHz (mono
// floats in, the decoded floats out, same length), and the clip readers.
//
// - Neural: our codec's encoder record (no pre-denoiser: the model's is
//   transparent) and decoder entry point at 16 kHz, six stages (6 kbit/s),
//   under the model file loaded by LoadNeuralModel; its output lags the
//   input by the model's stated delay.
// - Opus through the codec library at a given bit rate (20 ms packets,
//   VoIP, complexity 10, wideband at most).
// - codec2 at 3200 bit/s (8 kHz; resampled both ways), when built with it.
//
// Threads: one run at a time (the codec's weight buffers are process-wide).
#include <cstdint>
#include <string>
#include <vector>

namespace codeceval {

// Loads the model file (forced reload); false with a reason when the file
// is unreadable or leaves the encoder, decoder or quantiser unloaded.
bool LoadNeuralModel(const std::string& path, std::string* why);
// levels: stages sent per frame (1..6). handles: the encoder entry point in
// place of the encoder record (its two-call scheme and pre-denoiser first).
std::vector<float> RunNeural(const std::vector<float>& clip16k, int levels = 6, bool portable = false,
                             bool handles = false);

// Empty on a codec-library failure.
std::vector<float> RunOpus(const std::vector<float>& clip16k, uint32_t bitrate);

bool HaveCodec2();
std::vector<float> RunCodec2(const std::vector<float>& clip16k);

// A mono clip at 16 kHz from a WAV file (any rate; channels averaged) or a
// raw G.722 file (".g722": 64 kbit/s, decoded by the codec library's G.722
// decoder). False with a reason when it cannot be read.
bool ReadClip(const std::string& path, std::vector<float>* clip16k, std::string* why);
// Raw G.722 bytes to 16 kHz samples through the codec library.
bool DecodeG722(const std::vector<unsigned char>& bytes, std::vector<float>* pcm16k);

}  // namespace codeceval
