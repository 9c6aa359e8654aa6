#pragma once
// The last `capacity` values written (1..64), listed newest first. A plain
// ring with no lock: its owner serialises Add with the readers (the jitter
// buffer's lock). Nothing allocates except ToString.
#include <cstdint>
#include <sstream>
#include <string>

#include "moru/MrTrace.h"

namespace audio_jitter_buffer {

template <class T>
class HistoryCounter {
public:
    explicit HistoryCounter(uint32_t capacity = 10)
        : m_values{}, m_index(0), m_capacity(capacity == 0 || capacity > 64 ? 64 : capacity) {}
    virtual ~HistoryCounter() = default;

    void Add(T v) {
        m_values[m_index] = v;
        m_index = (m_index + 1) % m_capacity;
    }
    T Latest(uint32_t back = 0) const {
        uint32_t i = (m_index + m_capacity - 1 - (back % m_capacity)) % m_capacity;
        return m_values[i];
    }
    uint32_t Capacity() const { return m_capacity; }
    // "newest,older,...".
    std::string ToString() const {
        std::ostringstream o;
        for (uint32_t k = 0; k < m_capacity; ++k) {
            if (k) o << ",";
            o << Latest(k);
        }
        return o.str();
    }

private:
    T m_values[64];
    uint32_t m_index;
    uint32_t m_capacity;
};

// The ToString text, written into a trace line without allocating.
template <class T>
CMrTextFormator& operator<<(CMrTextFormator& f, const HistoryCounter<T>& h) {
    for (uint32_t k = 0; k < h.Capacity(); ++k) {
        if (k) f << ",";
        f << h.Latest(k);
    }
    return f;
}

}  // namespace audio_jitter_buffer
