/*
 * Turns a room into a list of sample offsets and gains once, then computes echo one sample at a
 * time straight from the playback history, keeping no filter state between calls.
 */
#include "EchoRoom.h"

#include <cmath>

namespace peer_road {

EchoRoom StandardEchoRoom(int rateHz, float gain) {
    EchoRoom room;
    room.gain = gain;
    room.bulkMs = 40;
    // Reflection delays in ms and signs; amplitudes follow a 60 dB decay over
    // 0.3 s, each scaled by 0.5 below the direct path.
    const double ms[] = {0.0, 3.1, 7.4, 11.9, 17.3, 24.6, 33.0, 44.5};
    const float sign[] = {1, -1, 1, 1, -1, 1, -1, 1};
    for (size_t i = 0; i < sizeof ms / sizeof ms[0]; ++i) {
        // At 48000 Hz the 7.4 ms reflection lands at lround(355.2) = 355 samples with amplitude
        // 0.5 * 10^-0.074, about 0.42.
        const double amp = i == 0 ? 1.0 : 0.5 * std::pow(10.0, -3.0 * ms[i] / 300.0);
        room.reflections.emplace_back(static_cast<uint32_t>(std::lround(ms[i] * rateHz / 1000.0)),
                                      static_cast<float>(sign[i] * amp));
    }
    return room;
}

float EchoSample(const EchoRoom& room, int rateHz, const std::vector<float>& played, long t) {
    if (room.gain <= 0.0f) return 0.0f;
    // Whole samples: 40 ms at 48000 Hz is 1920.
    const long bulk = static_cast<long>(room.bulkMs) * rateHz / 1000;
    const long have = static_cast<long>(played.size());
    float e = 0.0f;
    for (const auto& r : room.reflections) {
        const long at = t - bulk - static_cast<long>(r.first);
        if (at >= 0 && at < have) e += r.second * played[static_cast<size_t>(at)];
    }
    return room.gain * e;
}

}  // namespace peer_road
