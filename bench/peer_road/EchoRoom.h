#pragma once
// The echo path both roads hear at A, and the benches that compare one echo
// canceller with the peer's: a bulk delay and a sparse room applied to what
// the speaker played.
//
// Threads: any; values only.
//
//   EchoRoom room = StandardEchoRoom(48000, 0.5f);
//   mic[i] += EchoSample(room, 48000, played, t);   // t: the sample's index
#include <cstdint>
#include <utility>
#include <vector>

namespace peer_road {

// A's echo path: A's speaker, scaled by gain, after bulkMs and through the
// room's reflections ((samples after the bulk delay, gain) each), added to
// A's microphone. Gain 0: no echo.
struct EchoRoom {
    float gain = 0.0f;
    uint32_t bulkMs = 40;
    std::vector<std::pair<uint32_t, float>> reflections;
};

// The room both roads use: the direct path and seven reflections within
// 45 ms, decaying as a room with a 0.3 s reverberation time, fixed signs.
EchoRoom StandardEchoRoom(int rateHz, float gain);

// The echo at sample index t (0 = the first sample played) of what `played`
// holds so far: samples not played yet, or before the start, count as silence.
float EchoSample(const EchoRoom& room, int rateHz, const std::vector<float>& played, long t);

}  // namespace peer_road
