/*
 * Turns the stored kind and value into the bool, integer or text asked for. Text goes through one
 * parser, LeadingInteger, so ToBool and ToInt64 agree on what counts as a number, and ToInt is
 * ToInt64 clipped.
 */
#include "stovara/ConfigData.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace {

bool LeadingInteger(const std::string& s, long long* out) {
    const char* p = s.c_str();
    char* end = nullptr;
    // strtoll sets errno only on overflow and never clears it, so an older ERANGE would be
    // mistaken for one of this call.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    // No digits were found; out stays untouched and the callers use their neutral value.
    if (end == p) return false;
    if (errno == ERANGE) v = (v < 0) ? LLONG_MIN : LLONG_MAX;
    *out = v;
    return true;
}

int ClipToInt(long long v) {
    if (v < INT_MIN) return INT_MIN;
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

bool ConfigData::ToBool() const {
    switch (m_kind) {
        case kBool:
        case kInt: return m_int != 0;
        case kString: {
            const char* t = m_text.c_str();
            while (std::isspace(static_cast<unsigned char>(*t))) ++t;
            if (!strcasecmp(t, "true") || !strcasecmp(t, "yes") || !strcasecmp(t, "on")) return true;
            long long v = 0;
            // "12ms" is true through its leading 12, while "0.5" is false because parsing stops at
            // the point.
            return LeadingInteger(m_text, &v) && v != 0;
        }
        case kBlob: return !m_text.empty();
        default: return false;
    }
}

long long ConfigData::ToInt64() const {
    switch (m_kind) {
        case kBool:
        case kInt: return m_int;
        case kString: {
            long long v = 0;
            return LeadingInteger(m_text, &v) ? v : 0;
        }
        default: return 0;
    }
}

int ConfigData::ToInt() const { return ClipToInt(ToInt64()); }

std::string ConfigData::ToString() const {
    switch (m_kind) {
        case kBool: return m_int ? "true" : "false";
        case kInt: return std::to_string(m_int);
        case kString:
        case kBlob: return m_text;
        default: return std::string();
    }
}
