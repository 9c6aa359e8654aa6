// The denoise session on the compiled-in networks as the send road creates
// it (0x834: both networks, automatic switching, 10 ms blocks): the load rule
// on a clock that reads no load never moves to the untrained large network,
// and the controls the header allows from another thread run beside the
// block thread (the TSan build checks them).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_session.h"
#include "support/SanitizerBuild.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

uint64_t NoLoad() { return 0; }

// Installs the no-load clock for its life.
struct NoLoadClock {
    NoLoadClock() { se_session_set_clock_for_test(&NoLoad); }
    ~NoLoadClock() { se_session_set_clock_for_test(nullptr); }
};

std::vector<int16_t> Noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> g(0.0f, 2000.0f);
    std::vector<int16_t> x(n);
    for (auto& v : x) v = static_cast<int16_t>(std::max(-32000.0f, std::min(32000.0f, g(gen))));
    return x;
}

TEST(SessionRealNetworks, NoLoadForA30SecondCallKeepsTheTrainedSmallNetwork) {
    const qix_test::SdkAvx2FlagScope keep;
    const NoLoadClock clock;
    se_session* s = Tessarine_Initialize(16000, 0x834 | 0x40, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->auto_switch, 4u);
    ASSERT_NE(s->large, nullptr);
    EXPECT_EQ(s->small_trained, 1) << "the 200-size denoiser runs its trained table";
    EXPECT_EQ(s->large_trained, 0) << "the 1300-size denoiser runs its construction";
    const std::vector<int16_t> x = Noise(160 * 100, 3);
    std::vector<int16_t> y(160);
    int moved = -1;
    for (int b = 0; b < 3000 && moved < 0; ++b) {  // 30 s of 10 ms blocks
        Tessarine_Process_Block(s, x.data() + 160 * (b % 100), y.data());
        if (Tessarine_Current_Network(s) != 1) moved = b;
    }
    EXPECT_EQ(moved, -1) << "moved to network " << Tessarine_Current_Network(s) << " at block " << moved;
    EXPECT_LT(s->load, static_cast<double>(s->lower)) << "no load read: the rule would switch up";
    Tessarine_Destroy(s);
}

// A second thread selects the quality, the audio path and reads the network
// while the first runs blocks; what it asked for last takes effect at the
// next frame boundary once it stops.
TEST(SessionRealNetworks, ControlsFromAnotherThreadWhileBlocksRun) {
    const qix_test::SdkAvx2FlagScope keep;
    se_session* s = Tessarine_Initialize(16000, 0x834 | 0x20000, 0);
    ASSERT_NE(s, nullptr);
    const int blocks = qix_test::kSanitizedBuild ? 300 : 600;
    const std::vector<int16_t> x = Noise(160 * 50, 5);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread control([&] {
        const int qualities[] = {1, 2, 4, 2, 1};
        const int paths[] = {1, 8, 2, 1};
        for (unsigned k = 0; !done.load(std::memory_order_acquire); ++k) {
            Tessarine_SelectQuality(s, qualities[k % 5]);
            if (k % 7 == 0) Tessarine_SelectAudioPath(s, paths[(k / 7) % 4]);
            const int n = Tessarine_Current_Network(s);
            if (n < 1 || n > 3) bad.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
        Tessarine_SelectAudioPath(s, 1);
        Tessarine_SelectQuality(s, 2);
    });
    std::vector<int16_t> y(160);
    for (int b = 0; b < blocks; ++b) Tessarine_Process_Block(s, x.data() + 160 * (b % 50), y.data());
    done.store(true, std::memory_order_release);
    control.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Tessarine_Current_Network(s), 2) << "the pending request";
    for (int b = 0; b < 2; ++b) Tessarine_Process_Block(s, x.data(), y.data());
    EXPECT_EQ(s->network, 2u);
    EXPECT_EQ(s->active, s->large);
    EXPECT_EQ(s->request, 0u);
    EXPECT_EQ(s->bypass_request, 0u);
    Tessarine_Destroy(s);
}

}  // namespace
