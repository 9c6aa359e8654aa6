#pragma once
// A stand-in I/O thread for race tests: it calls `step` over and over until
// destroyed, and can be parked between two calls. While it is parked the test
// thread may run a call of its own and read what the calls wrote, without a
// race (the park and resume hand-overs are atomics).
//
//   qix_test::ParkableLoop io([&] { channel.OnCaptureData(pcm, 480, 48000); });
//   ... write settings ...
//   io.Park();    // returns once the loop waits between two calls
//   channel.OnCaptureData(pcm, 480, 48000);
//   EXPECT_...(chain state);
//   io.Resume();
#include <atomic>
#include <functional>
#include <thread>

namespace qix_test {

class ParkableLoop {
public:
    explicit ParkableLoop(std::function<void()> step) : m_step(std::move(step)), m_thread([this] { Run(); }) {}
    ~ParkableLoop() {
        m_done.store(true);
        m_thread.join();
    }
    ParkableLoop(const ParkableLoop&) = delete;
    ParkableLoop& operator=(const ParkableLoop&) = delete;

    void Park() {
        m_phase.store(kParkAsked);
        while (m_phase.load() != kParked) std::this_thread::yield();
    }
    void Resume() { m_phase.store(kRun); }

private:
    enum : int { kRun, kParkAsked, kParked };
    void Run() {
        while (!m_done.load()) {
            if (m_phase.load() == kParkAsked) {
                m_phase.store(kParked);
                while (m_phase.load() == kParked && !m_done.load()) std::this_thread::yield();
                continue;
            }
            m_step();
        }
    }

    std::function<void()> m_step;
    std::atomic<int> m_phase{kRun};
    std::atomic<bool> m_done{false};
    std::thread m_thread;  // last: started once the rest exists
};

}  // namespace qix_test
