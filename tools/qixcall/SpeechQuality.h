#pragma once
// What the far end hears, measured: recorded speech in (raw G.722 prompt
// files, 64 kbit/s, 16 kHz), the correlation of a received recording with
// what was sent, overall and in three bands, and the same speech through
// libopus alone at the call's encoder settings (the reference a road is
// compared with).
//
// Threads: any; every call allocates (tools and tests only).
// Ownership: values only.
//
//   std::vector<float> speech;
//   if (!qixcall::LoadG722File("/usr/share/asterisk/sounds/en/x.g722", speech, &why)) fail(why);
//   std::vector<float> mic = qix::ResampleWhole(speech, 16000, 48000);
//   qixcall::BandCorrelation c = qixcall::MeasureBands(mic, speakerB, 48000, 48000, 48000);
//   qixcall::BandCorrelation peer = qixcall::MeasureBands(mic, qixcall::OpusAlone(mic, 48000), 48000, 0, 4800);
#include <cstdint>
#include <string>
#include <vector>

namespace qixcall {

// Decodes a raw G.722 file (64 kbit/s, no header) to mono float samples at
// 16 kHz, at most maxSamples of them (the file's head; the rest is not
// read). False with a reason when the file cannot be read or is empty.
bool LoadG722File(const std::string& path, std::vector<float>& pcm16k, std::string* error,
                  size_t maxSamples = SIZE_MAX);

// Correlation of received with sent at the lag where they match best
// (searched over 0..maxLag samples, from sample `skip` of received on), and
// at that same lag after both are band-passed (zero-phase, 8th order
// Butterworth) to 50-300 Hz, 1-3 kHz and 3-7 kHz.
struct BandCorrelation {
    long lag = 0;             // samples
    double overall = 0;
    double low = 0;           // 50..300 Hz
    double mid = 0;           // 1..3 kHz
    double high = 0;          // 3..7 kHz
};
BandCorrelation MeasureBands(const std::vector<float>& sent, const std::vector<float>& received, uint32_t rateHz,
                             long maxLag, size_t skip);

// x band-passed from loHz to hiHz (forward and backward through a 4th order
// Butterworth high-pass and low-pass: zero phase, 8th order in effect).
std::vector<float> BandPass(const std::vector<float>& x, uint32_t rateHz, double loHz, double hiHz);

// The normalised correlation of received[i] with sent[i - lag] over
// i >= skip (0 when either is silent there).
double CorrelationAt(const std::vector<float>& sent, const std::vector<float>& received, long lag, size_t skip);

// mic (mono at rateHz, 48000 or 16000) through libopus alone at the send
// channel's settings: 20 ms frames, 60 kbit/s VBR, complexity 5, VoIP,
// in-band FEC at 10 % expected loss, super-wide band at 48 kHz (wide band at
// 16 kHz), voice; decoded at rateHz, as long as mic. The result lags mic by
// the encoder's look-ahead (6.5 ms), so a lag search from 0 finds the best
// lag of every band on either side of it. Empty when libopus refuses the rate.
std::vector<float> OpusAlone(const std::vector<float>& mic, uint32_t rateHz);

}  // namespace qixcall
