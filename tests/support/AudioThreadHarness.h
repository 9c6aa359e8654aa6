#pragma once
// Audio-thread harness: fails a test when code that must be real-time safe
// allocates, frees or takes a mutex.
//
// Linking `qix_test_rt` replaces the program's global operator new/delete,
// malloc/calloc/realloc/free, pthread_mutex_lock and the read-write lock calls
// with counting forms (try-locks are not counted: they never wait). Counting
// happens only on threads that are marked as audio threads.
//
// Rules:
//  1. `AudioThreadScope` marks the constructing thread and watches it; it is
//     created and destroyed on the same thread.
//  2. `AudioThreadMark` marks the calling thread only (for callbacks that run
//     on a device clock or worker thread); an `AudioThreadWatch` alive on any
//     thread collects what every marked thread did during its life.
//  3. Scopes, marks and watches nest. A watch fails the current test in its
//     destructor (gtest ADD_FAILURE, thread-safe) on any count.
//  4. Under AddressSanitizer and ThreadSanitizer the sanitizer owns malloc,
//     so only operator new/delete is counted; under ThreadSanitizer mutexes are
//     not counted either. Tests stay valid in every build, just weaker there.
//
//   {
//       qix_test::AudioThreadScope rt("jitter buffer output");
//       for (int i = 0; i < 100; ++i) jb.GetFrame(...);
//   }   // fails the test if anything was counted
#include <cstddef>
#include <string>

namespace qix_test {

struct RtCounts {
    std::size_t allocs = 0;
    std::size_t frees = 0;
    std::size_t locks = 0;
    bool Clean() const { return allocs == 0 && frees == 0 && locks == 0; }
};

// Totals over every marked thread since program start.
RtCounts AudioThreadTotals();
// True when malloc-family calls and mutex locks are counted in this build.
bool MallocCounted();
bool LocksCounted();

class AudioThreadMark {
public:
    AudioThreadMark();
    ~AudioThreadMark();
    AudioThreadMark(const AudioThreadMark&) = delete;
    AudioThreadMark& operator=(const AudioThreadMark&) = delete;
};

class AudioThreadWatch {
public:
    explicit AudioThreadWatch(const char* label = "audio thread");
    ~AudioThreadWatch();
    AudioThreadWatch(const AudioThreadWatch&) = delete;
    AudioThreadWatch& operator=(const AudioThreadWatch&) = delete;
    // What marked threads did since the watch started.
    RtCounts Counts() const;
    // Ends the watch without failing (for tests that expect counts).
    void Dismiss() { m_dismissed = true; }

private:
    std::string m_label;
    RtCounts m_start;
    bool m_dismissed = false;
};

class AudioThreadScope {
public:
    explicit AudioThreadScope(const char* label = "audio thread") : m_watch(label) {}
    RtCounts Counts() const { return m_watch.Counts(); }
    void Dismiss() { m_watch.Dismiss(); }

private:
    AudioThreadWatch m_watch;  // constructed first, destroyed last
    AudioThreadMark m_mark;
};

// While alive, every counted event on a marked thread records its call
// stack (up to 512 distinct stacks); Report lists the most frequent ones of
// each kind (allocations, frees, locks), symbolised as far as the dynamic
// symbol table goes (feed the +0x offsets to addr2line for the rest). For
// diagnosing a failing count; one at a time.
class AudioThreadSites {
public:
    AudioThreadSites();
    ~AudioThreadSites();
    AudioThreadSites(const AudioThreadSites&) = delete;
    AudioThreadSites& operator=(const AudioThreadSites&) = delete;
    std::string Report(std::size_t top = 10) const;
};

}  // namespace qix_test
