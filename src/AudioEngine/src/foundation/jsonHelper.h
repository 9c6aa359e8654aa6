#pragma once
// Reads one JSON value without throwing: indexing a missing member gives an
// invalid helper, and each typed read returns its default unless the value
// holds exactly that type (no conversion between types).
//
// Threads and ownership:
//  1. A helper holds its own copy of the value (construction, indexing and
//     assignment copy), so helpers share nothing: any thread may use its own
//     helpers. One helper is used by one thread at a time.
//  2. Copying a value allocates: configuration and set-up threads, never
//     audio threads. Read what a real-time path needs once, at set-up.
//  3. Reads return values or copies (ToString, ToObject, ToArray); nothing
//     returned points into the helper.
//
//   jsonHelper cfg(json::Deserialize(text));
//   int threshold = cfg["underrun"]["threshold_ms"].ToInt(60);  // 60 unless an int is there
//   bool on = cfg["underrun"]["enable"].ToBool(false);
#include <string>

#include "stovara/json.h"

class jsonHelper {
public:
    jsonHelper() = default;
    jsonHelper(const json::Object& o) : m_value(o) {}
    jsonHelper(const json::Value& v) : m_value(v) {}
    jsonHelper(const jsonHelper& other) : m_value(other.m_value) {}
    // Copies the value only; the log flag stays.
    jsonHelper& operator=(const jsonHelper& other) {
        if (this != &other) m_value = other.m_value;
        return *this;
    }

    void EnableLog(bool enable) { m_bLog = enable; }
    bool IsLogEnabled() const { return m_bLog; }

    jsonHelper operator[](const std::string& key) const {
        if (m_value.GetType() != json::ObjectVal || !m_value.HasKey(key)) return jsonHelper();
        return jsonHelper(m_value[key]);
    }
    jsonHelper operator[](const char* key) const {
        if (key == nullptr) return jsonHelper();
        return (*this)[std::string(key)];
    }

    bool IsValid() const { return m_value.GetType() != json::NULLVal; }
    int ToInt(int def) const { return Is(json::IntVal) ? m_value.ToInt() : def; }
    unsigned int ToUnsignedInt(unsigned int def) const { return Is(json::UIntVal) ? m_value.ToUInt() : def; }
    float ToFloat(float def) const { return Is(json::FloatVal) ? m_value.ToFloat() : def; }
    double ToDouble(double def) const { return Is(json::DoubleVal) ? m_value.ToDouble() : def; }
    bool ToBool(bool def) const { return Is(json::BoolVal) ? m_value.ToBool() : def; }
    std::string ToString(std::string def) const { return Is(json::StringVal) ? m_value.ToString() : def; }
    json::Object ToObject() const { return Is(json::ObjectVal) ? m_value.ToObject() : json::Object(); }
    json::Array ToArray() const { return Is(json::ArrayVal) ? m_value.ToArray() : json::Array(); }

    operator int() const { return ToInt(0); }
    operator unsigned int() const { return ToUnsignedInt(0); }
    operator float() const { return ToFloat(0.0f); }
    operator double() const { return ToDouble(0.0); }
    operator bool() const { return ToBool(false); }
    operator std::string() const { return ToString(std::string()); }
    operator json::Object() const { return ToObject(); }
    operator json::Array() const { return ToArray(); }

private:
    bool Is(json::ValueType t) const { return m_value.GetType() == t; }

    json::Value m_value;
    bool m_bLog = false;
};
