#pragma once
// Builds a channel's denoise session away from its audio thread. A session
// allocates megabytes and builds its networks when it is created or
// re-initialised, so the channel's audio pass only hands a request over
// (Request, a semaphore post: no allocation, no lock) and takes the result
// at a later block boundary (Take); until then it passes its blocks
// unchanged. The builder thread runs the owner's build function for each
// request; the owner keeps the request's details in its own fields, which
// belong to the builder from Request until the result is done.
//
// Threads:
//   1. Construction and destruction: the owner's constructor and destructor
//      (a control thread). The destructor waits for a build in progress.
//   2. Request, Take, Pending: the owner's audio thread only.
//   3. The build function: the builder thread (or the caller, inline, while
//      SetInlineForTesting is on).
//
// Ownership: the builder owns its thread; the build function and what it
// reaches are the owner's and outlive the builder.
//
//   SdkSessionBuilder b([this] { BuildSession(); });
//   if (b.Idle()) { m_job = ...; b.Request(); }      // audio thread
//   if (b.Take()) m_handle = m_built;                 // a later block
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class SdkSessionBuilder {
public:
    explicit SdkSessionBuilder(std::function<void()> build);
    ~SdkSessionBuilder();
    SdkSessionBuilder(const SdkSessionBuilder&) = delete;
    SdkSessionBuilder& operator=(const SdkSessionBuilder&) = delete;

    // No request in flight and no result waiting.
    bool Idle() const { return m_state.load(std::memory_order_acquire) == kIdle; }
    // A request handed over and not yet built.
    bool Pending() const { return m_state.load(std::memory_order_acquire) == kPending; }
    // Hands the owner's request to the builder. False (nothing done) unless idle.
    bool Request();
    // True once, when the requested build is done: its results are the
    // owner's again and the builder is idle.
    bool Take();

    // Test hooks (test thread).
    // Builds on the requesting thread, for tests of the owner's logic.
    void SetInlineForTesting(bool on) { m_inline.store(on, std::memory_order_relaxed); }
    // Polls (bounded by timeout) until no request is pending.
    bool WaitBuiltForTest(std::chrono::milliseconds timeout) const;
    // While held, the builder waits before each build.
    void HoldForTest(bool hold) { m_hold.store(hold, std::memory_order_release); }
    // Builds run so far, and those that ran on the builder thread.
    int BuildsForTest() const { return m_builds.load(std::memory_order_acquire); }
    int OffThreadBuildsForTest() const { return m_offThread.load(std::memory_order_acquire); }

private:
    enum : int { kIdle = 0, kPending = 1, kDone = 2 };
    void Loop();

    std::function<void()> m_build;
    std::atomic<int> m_state{kIdle};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_inline{false};
    std::atomic<bool> m_hold{false};
    std::atomic<int> m_builds{0};
    std::atomic<int> m_offThread{0};
    sem_t m_wake;
    std::thread m_thread;
};
