/*
 * Validates arguments in a fixed order, so the first violation found decides the message, and only
 * then compares or copies. Violations pass through two small helpers that call the memory or
 * string constraint handler and return the code for the caller to return. The two copying
 * functions also test for overlap before the first write, so a call refused with 22 leaves dest as
 * it was.
 */
#include "foundation/BoundedString.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kEinval = 22;
constexpr int kEtrunc = 84;

// Tests the top bit, which is set when a negative length was converted to rsize_t: -1 becomes the
// largest value and is refused.
bool ExceedsMax(rsize_t v) { return (v >> (sizeof(rsize_t) * 8 - 1)) != 0; }

int MemFail(const char* msg, int code) {
    invoke_safe_mem_constraint_handler(msg, nullptr, code);
    return code;
}

int StrFail(const char* msg, int code) {
    invoke_safe_str_constraint_handler(msg, nullptr, code);
    return code;
}

}  // namespace

int memcmp_s(const void* s1, rsize_t s1max, const void* s2, rsize_t n, int* diff) {
    // Checked on its own first, because the other failures write -1 through diff.
    if (diff == nullptr) return MemFail("memcmp_s: diff is null", kEinval);
    const char* msg = nullptr;
    if (s1 == nullptr) msg = "memcmp_s: s1 is null";
    else if (s2 == nullptr) msg = "memcmp_s: s2 is null";
    else if (s1max == 0) msg = "memcmp_s: s1max is 0";
    else if (ExceedsMax(s1max)) msg = "memcmp_s: s1max exceeds max";
    else if (n == 0) msg = "memcmp_s: n is 0";
    else if (n > s1max) msg = "memcmp_s: n exceeds max";
    if (msg != nullptr) {
        *diff = -1;
        return MemFail(msg, kEinval);
    }
    *diff = (s1 == s2) ? 0 : std::memcmp(s1, s2, n);
    return 0;
}

int strcasecmp_s(const char* s1, rsize_t s1max, const char* s2, int* indicator) {
    if (indicator == nullptr) return StrFail("strcasecmp_s: indicator is null", kEinval);
    *indicator = -1;
    if (s1 == nullptr) return StrFail("strcasecmp_s: s1 is null", kEinval);
    if (s2 == nullptr) return StrFail("strcasecmp_s: s2 is null", kEinval);
    if (s1max == 0) return StrFail("strcasecmp_s: s1max is 0", kEinval);
    if (ExceedsMax(s1max)) return StrFail("strcasecmp_s: s1max exceeds max", kEinval);

    // Example: "mac" against "MACOS" matches for i = 0..2, stops at i = 3 where s1 ends, and gives
    // 0 - 'O' = -79.
    rsize_t i = 0;
    for (;;) {
        if (s2[i] == '\0') break;
        if (i == s1max) return StrFail("strcasecmp_s: s1 is unterminated", kEinval);
        // The cast matters: toupper is undefined for negative char values other than EOF.
        int a = std::toupper(static_cast<unsigned char>(s1[i]));
        int b = std::toupper(static_cast<unsigned char>(s2[i]));
        if (a != b) break;
        if (s1[i] == '\0') break;
        ++i;
    }
    // s2 ended exactly at the bound: s1 has no terminator within s1max, and
    // reading s1[s1max] would go past the caller's bound.
    if (i == s1max) return StrFail("strcasecmp_s: s1 is unterminated", kEinval);
    *indicator = std::toupper(static_cast<unsigned char>(s1[i])) - std::toupper(static_cast<unsigned char>(s2[i]));
    return 0;
}

int strcpy_s(char* dest, rsize_t dmax, const char* src) {
    if (dest == nullptr) return StrFail("strcpy_s: dest is null", kEinval);
    if (dmax == 0) return StrFail("strcpy_s: dmax is 0", kEinval);
    if (ExceedsMax(dmax)) return StrFail("strcpy_s: dmax exceeds max", kEinval);
    if (src == nullptr) return StrFail("strcpy_s: src is null", kEinval);
    rsize_t len = strnlen_s(src, dmax);
    // The terminator needs a byte too: dmax 4 accepts "abc" (len 3) and refuses "abcd" (len 4).
    if (len >= dmax) return StrFail("strcpy_s: not enough space for src", kEinval);
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t sp = reinterpret_cast<uintptr_t>(src);
    // Both ranges span len + 1 bytes, terminator included; memcpy is undefined if they share one.
    if (d == sp || (sp <= d && d <= sp + len) || (d < sp && sp <= d + len)) {
        return StrFail("strcpy_s: overlap undefined", kEinval);
    }
    std::memcpy(dest, src, len + 1);
    return 0;
}

int strncat_s(char* dest, rsize_t dmax, const char* src, rsize_t n) {
    if (dest == nullptr) return StrFail("strncat_s: dest is null", kEinval);
    if (dmax == 0) return StrFail("strncat_s: dmax is 0", kEinval);
    if (ExceedsMax(dmax)) return StrFail("strncat_s: dmax exceeds max", kEinval);
    if (src == nullptr) return StrFail("strncat_s: src is null", kEinval);
    if (ExceedsMax(n)) return StrFail("strncat_s: n exceeds max", kEinval);

    // A result of dmax means dest has no terminator within its bound, so there is no end to append
    // to.
    rsize_t used = strnlen_s(dest, dmax);
    if (used == dmax) return StrFail("strncat_s: no space left in dest", kEinval);

    // Room includes the terminator's byte. Example: dmax 8 and dest "abcde" leave 3; with n = 10
    // and src "wxyz", count becomes 2, the result is 84 and dest ends as "abcdewx".
    rsize_t room = dmax - used;
    rsize_t count;
    int result = 0;
    if (room > n) {
        count = n;
    } else {
        count = strnlen_s(src, room);
        if (count >= room) {
            count = room - 1;
            result = kEtrunc;
        }
    }

    const uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    const uintptr_t sp = reinterpret_cast<uintptr_t>(src);
    bool overlap = false;
    if (d == sp) {
        overlap = true;
    } else if (d > sp) {
        // With src below dest, its real length is measured only if count could reach dest at all.
        overlap = (sp + count >= d) && (sp + strnlen_s(src, count) >= d);
    } else {
        overlap = (d + used + count >= sp);
    }
    if (overlap) return StrFail("strncat_s: overlap undefined", kEinval);

    // Truncation is reported but does not stop the call: the shortened copy still follows.
    if (result == kEtrunc) StrFail("strncat_s: copy was truncated (not enough space in dest)", kEtrunc);

    char* p = dest + used;
    rsize_t i = 0;
    while (i < count && src[i] != '\0') {
        p[i] = src[i];
        ++i;
    }
    // Both branches above keep count below room, so this terminator lands inside dmax even when
    // the loop runs to count.
    p[i] = '\0';
    return result;
}
