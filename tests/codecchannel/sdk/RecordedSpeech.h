#pragma once
// Recorded speech for the road tests: the prompts of Debian's
// asterisk-core-sounds-en-g722 (scripts/deps.sh installs them), decoded and
// joined, and seeded pink noise to mix them with.
#include <dirent.h>

#include <spandsp.h>
// spandsp redefines lrint and lrintf as truncations for C++.
#undef lrint
#undef lrintf

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace csdk_test {

constexpr const char* kPromptDir = "/usr/share/asterisk/sounds/en_US_f_Allison";

// The prompts in name order, decoded at 16 kHz and joined until `seconds`
// are reached; empty when the folder or its files are missing.
inline std::vector<float> RecordedSpeech16k(double seconds) {
    std::vector<std::string> names;
    if (DIR* d = opendir(kPromptDir)) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".g722") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    const size_t want = static_cast<size_t>(seconds * 16000.0);
    std::vector<float> out;
    for (const std::string& n : names) {
        if (out.size() >= want) break;
        std::ifstream in(std::string(kPromptDir) + "/" + n, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) continue;
        g722_decode_state_t* dec = g722_decode_init(nullptr, 64000, 0);
        if (dec == nullptr) return {};
        std::vector<int16_t> pcm(bytes.size() * 2);  // two samples per byte at 64 kbit/s
        const int got = g722_decode(dec, pcm.data(), bytes.data(), static_cast<int>(bytes.size()));
        g722_decode_free(dec);
        for (int i = 0; i < got; ++i) out.push_back(pcm[static_cast<size_t>(i)] / 32768.0f);
    }
    if (out.size() < want) return {};
    out.resize(want);
    return out;
}

// Pink noise (Kellet's three-pole filter on white noise) of unit RMS.
inline std::vector<float> PinkNoise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<float> out(n);
    double b0 = 0, b1 = 0, b2 = 0, ss = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = white(gen);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        const double p = b0 + b1 + b2 + w * 0.1848;
        out[i] = static_cast<float>(p);
        ss += p * p;
    }
    const double rms = std::sqrt(ss / static_cast<double>(std::max<size_t>(n, 1)));
    for (float& v : out) v = static_cast<float>(v / rms);
    return out;
}

}  // namespace csdk_test
