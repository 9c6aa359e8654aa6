#pragma once
// What engine A's microphone plays: a WAV file of any common rate and channel
// count, mixed to mono and converted to the device rate with the engine's
// resampler, or one of the built-in test signals.
//
// Threads: the tool's main thread, before the call starts.
// Ownership: values only.
//
//   std::vector<float> mic;
//   std::string why;
//   if (!qixcall::LoadWavForDevice("talk.wav", 48000, mic, &why)) fail(why);
//   std::vector<float> sig = qixcall::MakeTestSignal("voice", 48000, 10.0);
#include <cstdint>
#include <string>
#include <vector>

namespace qixcall {

// Reads path (PCM 16 or float 32, 1..256 channels, 1 kHz..768 kHz), mixes its
// channels to mono and converts it to rateHz. With seconds > 0 only the
// file's first `seconds` are read and given (what a call of that length
// plays); 0 reads it all. False with a reason when the file cannot be read,
// holds no samples or does not fit in memory.
bool LoadWavForDevice(const std::string& path, uint32_t rateHz, std::vector<float>& mono, std::string* error,
                      double seconds = 0);

// As LoadWavForDevice, and a name ending in ".g722" is read as a raw G.722
// file (64 kbit/s, 16 kHz; the prompt files of Debian's
// asterisk-core-sounds-*-g722 packages).
bool LoadInputForDevice(const std::string& path, uint32_t rateHz, std::vector<float>& mono, std::string* error,
                        double seconds = 0);

// Names of the built-in signals, for --help.
const char* TestSignalNames();
// A built-in signal of `seconds` at rateHz, mono, peak below -6 dBFS:
//   "voice"   a voiced, speech-like signal: harmonics of a gliding 100..180 Hz
//             pitch with two formant-like peaks, in syllables of about 250 ms
//             (its envelope makes the delay between two recordings unambiguous);
//   "tone"    1 kHz at -12 dBFS;
//   "sweep"   logarithmic sweeps 100 Hz..8 kHz of 2 s;
//   "silence".
// Empty for an unknown name.
std::vector<float> MakeTestSignal(const std::string& name, uint32_t rateHz, double seconds);

}  // namespace qixcall
