#pragma once
// Test helpers for a simulated device driven from a thread of its own, beside
// an engine's control thread (a case for the thread sanitizer).
//
//   qix_test::SimDeviceStepper stepper(dev);   // steps dev until destroyed
//   stepper.RunRounds(5);                       // 5 more rounds have run
//   ASSERT_TRUE(qix_test::WaitForCount(receiver.calls, 20));
#include <atomic>
#include <chrono>
#include <thread>

#include "coreaudio/SimHal.h"

namespace qix_test {

// Steps one simulated device by one buffer per round on its own thread until
// destroyed; counts its rounds.
class SimDeviceStepper {
public:
    explicit SimDeviceStepper(AudioDeviceID dev) : m_thread([this, dev] {
        while (!m_quit.load()) {
            qixsim::StepDevice(dev, 1);
            rounds.fetch_add(1);
            std::this_thread::yield();
        }
    }) {}
    ~SimDeviceStepper() {
        m_quit = true;
        m_thread.join();
    }
    SimDeviceStepper(const SimDeviceStepper&) = delete;
    SimDeviceStepper& operator=(const SimDeviceStepper&) = delete;

    // Waits until the stepper has run n more rounds (bounded: 5 s).
    void RunRounds(int n) {
        const int until = rounds.load() + n;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (rounds.load() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    std::atomic<int> rounds{0};

private:
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// Waits (bounded: 5 s) until a counter another thread raises reaches n.
inline bool WaitForCount(const std::atomic<int>& count, int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count.load() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qix_test
