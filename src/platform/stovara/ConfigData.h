#pragma once
// A typed configuration value: empty, a bool, an integer, a text or a byte
// blob. Each view converts what it can and gives a neutral value otherwise,
// so an absent toggle (an empty value) reads as false, 0 and "".
//
// Threads:
//  1. A value type with no shared state: one object is used by one thread at
//     a time; const views of one object may run on several threads at once.
//     Building a text or blob value allocates.
//
// Ownership: views return copies; Data points into the value and is valid
// until it is changed or destroyed.
//
//   ConfigData v = helper.GetFeatureToggle(216);
//   int ms = v.ToInt();          // 0 when the toggle is absent
#include <cstddef>
#include <cstdint>
#include <string>

class ConfigData {
public:
    enum Kind { kEmpty = 0, kBool, kInt, kString, kBlob };

    ConfigData() = default;
    ConfigData(bool v) : m_kind(kBool), m_int(v ? 1 : 0) {}
    ConfigData(int v) : m_kind(kInt), m_int(v) {}
    ConfigData(long v) : m_kind(kInt), m_int(v) {}
    ConfigData(long long v) : m_kind(kInt), m_int(v) {}
    ConfigData(unsigned int v) : m_kind(kInt), m_int(static_cast<long long>(v)) {}
    ConfigData(const char* s) : m_kind(s ? kString : kEmpty), m_text(s ? s : "") {}
    ConfigData(const std::string& s) : m_kind(kString), m_text(s) {}
    // A byte blob of length bytes (may hold zero bytes; null data gives an
    // empty blob); ToString gives the bytes as they are.
    ConfigData(const void* data, std::size_t length)
        : m_kind(kBlob), m_text(data ? static_cast<const char*>(data) : "", data ? length : 0) {}

    Kind GetKind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == kEmpty; }

    // bool and int: not zero. Text: "true"/"yes"/"on" (any case) or a
    // non-zero leading integer. Blob: not empty.
    bool ToBool() const;
    // bool: 0/1; int: clipped to int; text: the leading decimal integer
    // (white space and sign accepted, clipped to int), 0 when there is none.
    int ToInt() const;
    long long ToInt64() const;
    // bool: "true"/"false"; int: decimal; text and blob: the bytes.
    std::string ToString() const;
    const void* Data() const { return m_text.data(); }
    std::size_t Size() const { return m_text.size(); }

    operator bool() const { return ToBool(); }

    bool operator==(const ConfigData& o) const {
        return m_kind == o.m_kind && m_int == o.m_int && m_text == o.m_text;
    }
    bool operator!=(const ConfigData& o) const { return !(*this == o); }

private:
    Kind m_kind = kEmpty;
    long long m_int = 0;
    std::string m_text;
};

namespace tavStore {
using ::ConfigData;
}
