#pragma once
// Fields that one thread writes and others read without a lock: the
// building blocks of the per-engine settings record (Varod.h).
//
// Threads and rules:
//  1. QixAeSharedValue<T>: any thread reads and writes, never waits. A store
//     releases and a load acquires, so a flag stored after its data publishes
//     the data (store the values, then the flag; the reader loads the flag,
//     then the values). Exchange() consumes a flag exactly once.
//  2. QixAeSharedRecord<T>: a multi-word record read and written whole. Any
//     thread reads (Load) and writes (Store, Update). A reader never takes a
//     lock; Load retries while a write of the same record is under way (the
//     write copies the record once, at most 1 KB), TryLoad gives up instead.
//     Writers of one record exclude each other by the same short spin.
//     WrittenSince tells a reader whether a write began after its read, so
//     marks it took with an older record can be raised again.
//  3. QixAeSharedText: a text under a mutex, for set-up and configuration
//     threads only; audio threads do not touch it (it locks and allocates).
//  4. Nothing is owned: values are copies; a stored pointer stays its
//     owner's.
//
//   QixAeSharedValue<uint8_t> pending;      // writer: data..., then pending = 1;
//   if (pending.Exchange(0)) Use(data...);  // reader: once per publication
//   QixAeSharedRecord<QixWaveFormat> fmt;   // fmt.Store(f); QixWaveFormat g = fmt.Load();
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qixae_detail {

// Spins briefly, then gives the processor away (the writer of a record may
// have been preempted in the middle of its copy).
inline void SharedRecordBackoff(unsigned attempt) {
    if (attempt < 64) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

}  // namespace qixae_detail

template <class T>
class QixAeSharedValue {
    static_assert(std::is_trivially_copyable<T>::value, "a shared value is a plain scalar");

public:
    constexpr QixAeSharedValue() noexcept : m_v(T()) {}
    constexpr QixAeSharedValue(T v) noexcept : m_v(v) {}
    QixAeSharedValue(const QixAeSharedValue& other) noexcept : m_v(other.Load()) {}
    QixAeSharedValue& operator=(const QixAeSharedValue& other) noexcept {
        Store(other.Load());
        return *this;
    }
    QixAeSharedValue& operator=(T v) noexcept {
        Store(v);
        return *this;
    }
    operator T() const noexcept { return Load(); }

    T Load() const noexcept { return m_v.load(std::memory_order_acquire); }
    void Store(T v) noexcept { m_v.store(v, std::memory_order_release); }
    T Exchange(T v) noexcept { return m_v.exchange(v, std::memory_order_acq_rel); }

private:
    std::atomic<T> m_v;
    static_assert(std::atomic<T>::is_always_lock_free, "a shared value never takes a lock");
};

// A sequence-counted record kept in atomic words: a read that overlapped a
// write sees the count change and reads again, so it never returns a mix.
template <class T>
class QixAeSharedRecord {
    static_assert(std::is_trivially_copyable<T>::value, "a shared record is copied by bytes");

public:
    QixAeSharedRecord() noexcept : QixAeSharedRecord(T{}) {}
    QixAeSharedRecord(const T& initial) noexcept { WriteWords(initial); }
    QixAeSharedRecord(const QixAeSharedRecord&) = delete;
    QixAeSharedRecord& operator=(const QixAeSharedRecord&) = delete;

    T Load() const noexcept {
        T out;
        for (unsigned attempt = 0; !TryLoad(out); ++attempt) qixae_detail::SharedRecordBackoff(attempt);
        return out;
    }

    // One read that never waits: false (and `out` untouched) while a write
    // of the record is under way; an I/O thread keeps what it has and reads
    // again at its next frame.
    bool TryLoad(T& out) const noexcept {
        uint32_t version = 0;
        return TryLoad(out, version);
    }

    // TryLoad that also gives the record's write count at the read, for
    // WrittenSince (untouched on false, as `out`).
    bool TryLoad(T& out, uint32_t& version) const noexcept {
        const uint32_t before = m_seq.load(std::memory_order_acquire);
        if ((before & 1u) != 0) return false;
        // Acquire loads: the count is read again after the words. A word of a
        // later write carries (release) that write's odd count to this
        // thread, so the second read sees a change.
        uint64_t words[kWords];
        for (std::size_t i = 0; i < kWords; ++i) words[i] = m_words[i].load(std::memory_order_acquire);
        if (m_seq.load(std::memory_order_relaxed) != before) return false;
        std::memcpy(static_cast<void*>(&out), words, sizeof(T));
        version = before;
        return true;
    }

    // Whether a write began after the read that gave `version`. Sequentially
    // consistent, as the count a write ends with: a reader that took or
    // cleared a (sequentially consistent) flag a writer raised after its
    // write, then asks, learns of that write.
    bool WrittenSince(uint32_t version) const noexcept {
        return m_seq.load(std::memory_order_seq_cst) != version;
    }

    void Store(const T& v) noexcept {
        Update([&v](T& current) { current = v; });
    }

    // Read-modify-write of the whole record: f(T&) changes a copy that is
    // then stored, with no other writer in between.
    template <class F>
    void Update(F&& f) {
        const uint32_t seq = BeginWrite();
        T current = ReadWordsAsWriter();
        f(current);
        WriteWords(current);
        m_seq.store(seq + 2, std::memory_order_seq_cst);  // see WrittenSince
    }

private:
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

    uint32_t BeginWrite() noexcept {
        for (unsigned attempt = 0;; ++attempt) {
            uint32_t seq = m_seq.load(std::memory_order_relaxed);
            // Acquire: no word of this write moves before the odd count.
            if ((seq & 1u) == 0 &&
                m_seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                return seq;
            }
            qixae_detail::SharedRecordBackoff(attempt);
        }
    }

    T ReadWordsAsWriter() const noexcept {
        uint64_t words[kWords];
        for (std::size_t i = 0; i < kWords; ++i) words[i] = m_words[i].load(std::memory_order_relaxed);
        T out;
        std::memcpy(static_cast<void*>(&out), words, sizeof(T));
        return out;
    }

    void WriteWords(const T& v) noexcept {
        uint64_t words[kWords] = {};
        std::memcpy(words, static_cast<const void*>(&v), sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i) m_words[i].store(words[i], std::memory_order_release);
    }

    std::atomic<uint32_t> m_seq{0};
    std::atomic<uint64_t> m_words[kWords];
};

class QixAeSharedText {
public:
    QixAeSharedText() = default;
    QixAeSharedText(const QixAeSharedText&) = delete;
    QixAeSharedText& operator=(const QixAeSharedText&) = delete;

    std::string Load() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    void Store(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text = text;
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};
