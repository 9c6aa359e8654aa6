// CoreFoundation subset: strings, booleans, retain and release.
#include "coreaudio/CoreFoundation.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace {
enum : uint32_t { kTagString = 0x43465354u, kTagBoolean = 0x4346424Fu };
}

// Common head of strings and booleans. refs starts at 1, the creator's reference, and stays there
// for good when immortal is set.
struct __QixCFObject {
    uint32_t tag;
    bool immortal;
    std::atomic<long> refs;
    __QixCFObject(uint32_t t, bool imm) : tag(t), immortal(imm), refs(1) {}
};

// base must stay the first member, because header() casts the object's address straight to
// __QixCFObject. utf16Length is worked out once at creation, which holds because the text never
// changes.
struct __QixCFString {
    __QixCFObject base;
    std::string utf8;
    CFIndex utf16Length;
};

struct __QixCFBoolean {
    __QixCFObject base;
    bool value;
};

struct __QixCFAllocator {
    int unused;
};

namespace {
const __QixCFAllocator g_defaultAllocator{0};
const __QixCFBoolean g_true{{kTagBoolean, true}, true};
const __QixCFBoolean g_false{{kTagBoolean, true}, false};

__QixCFObject* header(CFTypeRef cf) {
    // Every object starts with its header; the tag tells strings from booleans.
    return reinterpret_cast<__QixCFObject*>(const_cast<void*>(cf));
}

// Counts UTF-16 units; -1 when the bytes are not well-formed UTF-8.
CFIndex utf16Units(const char* s, size_t n) {
    CFIndex units = 0;
    size_t i = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    // Each pass decodes one character: the bytes F0 9F 98 80 give cp 0x1F600, which needs a
    // surrogate pair and adds 2 units, while C3 A9 gives 0xE9 and adds 1.
    while (i < n) {
        unsigned char c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) { len = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return -1;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n) return -1;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms (C0 80 would decode to 0), values above 0x10FFFF and surrogate
        // code points. Each character thus has one byte form, which lets CFEqual compare bytes.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        units += (cp >= 0x10000) ? 2 : 1;
        i += len;
    }
    return units;
}

bool isString(CFTypeRef cf) { return cf && header(cf)->tag == kTagString; }
bool isBoolean(CFTypeRef cf) { return cf && header(cf)->tag == kTagBoolean; }

// Null for malformed UTF-8 or when the object's own allocation fails. The new object carries one
// reference, which belongs to the caller.
__QixCFString* newString(const char* s, bool immortal) {
    size_t n = std::strlen(s);
    CFIndex units = utf16Units(s, n);
    if (units < 0) return nullptr;
    auto* str = new (std::nothrow) __QixCFString{{kTagString, immortal}, std::string(s, n), units};
    return str;
}
}  // namespace

const CFAllocatorRef kCFAllocatorDefault = &g_defaultAllocator;
const CFBooleanRef kCFBooleanTrue = &g_true;
const CFBooleanRef kCFBooleanFalse = &g_false;

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf) return nullptr;
    __QixCFObject* h = header(cf);
    if (!h->immortal) h->refs.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf) return;
    __QixCFObject* h = header(cf);
    // Must come before the count is touched: the booleans are const objects, and constant strings
    // sit in a table that would be left pointing at freed memory.
    if (h->immortal) return;
    // fetch_sub answers the old count, so 1 means this was the last reference. The acquire-release
    // order makes other threads' earlier uses of the object finish before the delete.
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (h->tag == kTagString) delete reinterpret_cast<const __QixCFString*>(cf);
    }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf) return 0;
    return header(cf)->refs.load(std::memory_order_relaxed);
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    // Two nulls are not equal, even though the pointers match.
    if (a == b) return a != nullptr;
    if (!a || !b) return false;
    if (isString(a) && isString(b))
        return static_cast<CFStringRef>(a)->utf8 == static_cast<CFStringRef>(b)->utf8;
    if (isBoolean(a) && isBoolean(b))
        return static_cast<CFBooleanRef>(a)->value == static_cast<CFBooleanRef>(b)->value;
    return false;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingASCII) return nullptr;
    if (encoding == kCFStringEncodingASCII) {
        for (const char* p = cStr; *p; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80) return nullptr;
    }
    return newString(cStr, false);
}

CFIndex CFStringGetLength(CFStringRef str) { return isString(str) ? str->utf16Length : 0; }

// The result leaves out the terminator, so a buffer for CFStringGetCString needs one byte more: a
// length of 10 gives 30 for UTF-8, hence 31.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return 0;
    if (encoding == kCFStringEncodingASCII) return length;
    // One UTF-16 unit never needs more than three UTF-8 bytes.
    return length * 3;
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0) return false;
    if (!isString(str)) {
        buffer[0] = '\0';
        return false;
    }
    if (encoding == kCFStringEncodingASCII) {
        for (unsigned char c : str->utf8)
            if (c >= 0x80) {
                buffer[0] = '\0';
                return false;
            }
    } else if (encoding != kCFStringEncodingUTF8) {
        buffer[0] = '\0';
        return false;
    }
    // The terminator counts too: a 5-byte text needs a bufferSize of 6. Text that does not fit is
    // refused whole rather than cut, so no character is split.
    if (static_cast<CFIndex>(str->utf8.size()) + 1 > bufferSize) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, str->utf8.c_str(), str->utf8.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    if (!isString(str) || encoding != kCFStringEncodingUTF8) return nullptr;
    return str->utf8.c_str();
}

// Order is by UTF-8 bytes, which is code point order and not a locale's. Null or a non-string
// compares as text of length zero, and case folding touches only A to Z.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options) {
    std::string sa = isString(a) ? a->utf8 : std::string();
    std::string sb = isString(b) ? b->utf8 : std::string();
    if (options & kCFCompareCaseInsensitive) {
        for (auto& c : sa) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (auto& c : sb) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    int r = sa.compare(sb);
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFBooleanGetValue(CFBooleanRef b) { return isBoolean(b) && b->value; }

CFStringRef __QixCFStringMakeConstant(const char* cStr) {
    static std::mutex mutex;
    // Never deleted, so constant strings stay usable in static destructors at process exit. Equal
    // text gives the same pointer on later calls; malformed text gives null and is not stored.
    static auto* table = new std::unordered_map<std::string, __QixCFString*>();
    if (!cStr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table->find(cStr);
    if (it != table->end()) return it->second;
    __QixCFString* s = newString(cStr, true);
    if (s) table->emplace(cStr, s);
    return s;
}
