// Damaged WAV files and arbitrary packet fields end in result codes, never
// in a crash or an overread (the sanitizer builds check the latter); a
// damaged file the reader accepts is served in blocks, looping included.
#include <gtest/gtest.h>

#include <random>

#include "diagnostics/dump/QIXAeWavWriter.h"
#include "diagnostics/fuzz/DiagnosticsFuzzBody.h"
#include "moru/MrTrace.h"

TEST(DiagnosticsOutsideInput, MutatedWavHeadersAndPacketStreams) {
    CMrScopedTraceCapture quiet(1);
    // A valid 18-byte-fmt WAV with a fact chunk and 64 data bytes as the seed.
    std::vector<uint8_t> seed = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,
                                 1,   0,   1,   0,   0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0, 0, 0,
                                 'f', 'a', 'c', 't', 4, 0, 0, 0, 32, 0, 0, 0, 'd', 'a', 't', 'a', 64, 0, 0, 0};
    for (int i = 0; i < 64; ++i) seed.push_back(static_cast<uint8_t>(i * 7));
    std::mt19937 rng(12345);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> in = seed;
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < flips; ++k) in[rng() % in.size()] = static_cast<uint8_t>(rng());
        if (rng() % 4 == 0) in.resize(rng() % in.size());
        const diag_fuzz::Outcome out = diag_fuzz::FuzzOne(in.data(), in.size());
        EXPECT_TRUE(out.loopKeptServing) << "round " << round;
        ++(out.readAsWav ? accepted : refused);
    }
    std::vector<uint8_t> noise(6000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    EXPECT_FALSE(diag_fuzz::FuzzOne(noise.data(), noise.size()).readAsWav);
    // Both roads were taken: damaged files the reader still accepted and
    // served, and files it refused with a code.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}
