/*
 * Checks the arguments of memory and string calls before touching the buffers, and reports each
 * refusal to a replaceable handler. The memory and string families each keep their own atomic
 * handler slot. A refusal goes through MemFail or StrFail, which call the handler on the current
 * thread and then hand back the error code. Where the destination is to be cleared or filled, that
 * happens before the report.
 */
#include "stovara/SafeMem.h"

#include <atomic>
#include <cstring>

namespace {

void IgnoreConstraint(const char*, void*, int) {}

std::atomic<qix_constraint_handler_t> g_memHandler{&IgnoreConstraint};
std::atomic<qix_constraint_handler_t> g_strHandler{&IgnoreConstraint};

bool ExceedsMax(rsize_t n) { return n > RSIZE_MAX; }

// Treats both ranges as half-open, so neighbours do not overlap: 4 bytes at 100 and 4 bytes at 104
// give 104 < 104, which is false.
bool Overlap(const void* a, rsize_t na, const void* b, rsize_t nb) {
    auto pa = reinterpret_cast<uintptr_t>(a);
    auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + nb && pb < pa + na;
}

int MemFail(const char* msg, int code) {
    invoke_safe_mem_constraint_handler(msg, nullptr, code);
    return code;
}

int StrFail(const char* msg, int code) {
    invoke_safe_str_constraint_handler(msg, nullptr, code);
    return code;
}

}  // namespace

extern "C" {

qix_constraint_handler_t set_mem_constraint_handler_s(qix_constraint_handler_t handler) {
    // Null is stored as IgnoreConstraint, so the slot always holds something callable and the
    // invoke function needs no null test. The exchange swaps and fetches the old handler in one
    // step.
    qix_constraint_handler_t prev = g_memHandler.exchange(handler ? handler : &IgnoreConstraint);
    return prev == &IgnoreConstraint ? nullptr : prev;
}

qix_constraint_handler_t set_str_constraint_handler_s(qix_constraint_handler_t handler) {
    qix_constraint_handler_t prev = g_strHandler.exchange(handler ? handler : &IgnoreConstraint);
    return prev == &IgnoreConstraint ? nullptr : prev;
}

void invoke_safe_mem_constraint_handler(const char* msg, void* ptr, int error) {
    g_memHandler.load()(msg ? msg : "", ptr, error);
}

void invoke_safe_str_constraint_handler(const char* msg, void* ptr, int error) {
    g_strHandler.load()(msg ? msg : "", ptr, error);
}

int memset_s(void* dest, rsize_t destSize, int value, rsize_t count) {
    if (!dest) return MemFail("memset_s: dest is null", QIX_SAFE_EINVAL);
    if (ExceedsMax(destSize)) return MemFail("memset_s: destsz exceeds max", QIX_SAFE_EINVAL);
    if (ExceedsMax(count)) return MemFail("memset_s: n exceeds max", QIX_SAFE_EINVAL);
    if (count > destSize) {
        std::memset(dest, value, destSize);
        return MemFail("memset_s: n exceeds destsz", QIX_SAFE_EINVAL);
    }
    if (count) std::memset(dest, value, count);
    return QIX_SAFE_OK;
}

int memcpy_s(void* dest, rsize_t destSize, const void* src, rsize_t count) {
    if (!dest) return MemFail("memcpy_s: dest is null", QIX_SAFE_EINVAL);
    if (ExceedsMax(destSize)) return MemFail("memcpy_s: destsz exceeds max", QIX_SAFE_EINVAL);
    // Tested before src, so a null src with a count of 0 succeeds and leaves dest unchanged.
    if (count == 0) return QIX_SAFE_OK;
    if (!src) {
        std::memset(dest, 0, destSize);
        return MemFail("memcpy_s: src is null", QIX_SAFE_EINVAL);
    }
    if (ExceedsMax(count) || count > destSize) {
        std::memset(dest, 0, destSize);
        return MemFail("memcpy_s: n exceeds destsz", QIX_SAFE_EINVAL);
    }
    // Must come before the overlap test, which would refuse identical ranges.
    if (dest == src) return QIX_SAFE_OK;  // nothing moves
    if (Overlap(dest, count, src, count)) {
        // Clearing would also destroy the source; refuse without writing.
        return MemFail("memcpy_s: overlap undefined", QIX_SAFE_EINVAL);
    }
    std::memcpy(dest, src, count);
    return QIX_SAFE_OK;
}

std::size_t strnlen_s(const char* text, std::size_t maximum) {
    if (!text || maximum == 0 || ExceedsMax(maximum)) return 0;
    // memchr stops at maximum, so text without a terminator in that range gives maximum itself.
    const void* end = std::memchr(text, '\0', maximum);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : maximum;
}

int strncpy_s(char* dest, rsize_t destSize, const char* src, rsize_t count) {
    if (!dest) return StrFail("strncpy_s: dest is null", QIX_SAFE_EINVAL);
    if (destSize == 0) return StrFail("strncpy_s: dmax is 0", QIX_SAFE_EINVAL);
    if (ExceedsMax(destSize)) return StrFail("strncpy_s: dmax exceeds max", QIX_SAFE_EINVAL);
    if (!src) {
        dest[0] = '\0';
        return StrFail("strncpy_s: src is null", QIX_SAFE_EINVAL);
    }
    if (ExceedsMax(count)) {
        dest[0] = '\0';
        return StrFail("strncpy_s: n exceeds max", QIX_SAFE_EINVAL);
    }
    // Characters taken from src: up to count, never reading past its end.
    std::size_t len = strnlen_s(src, count < destSize ? count : destSize);
    // Equality means no room for the terminator. With destSize 4 and count 10, "abc" gives 3 and
    // fits, while "abcd" gives 4 and is refused. A count of 2 takes just "ab" and succeeds.
    if (len >= destSize) {
        dest[0] = '\0';
        return StrFail("strncpy_s: not enough space for src", QIX_SAFE_EINVAL);
    }
    // The extra byte covers the terminator. Dest is left as it was, since writing to it could
    // damage src.
    if (Overlap(dest, len + 1, src, len + 1)) {
        return StrFail("strncpy_s: overlap undefined", QIX_SAFE_EINVAL);
    }
    std::memcpy(dest, src, len);
    dest[len] = '\0';
    return QIX_SAFE_OK;
}

}  // extern "C"
