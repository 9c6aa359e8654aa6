#pragma once
// The CoreFoundation subset the engine uses: reference-counted strings and
// booleans. Written for this layer; only what the device code calls.
//
// Threads: strings never change after creation and their counts are atomic,
// so every call may come from any thread. Creation allocates.
// Ownership: CFStringCreateWithCString and CFRetain give the caller one
// reference, which CFRelease gives back; CFSTR strings and the booleans live
// for the whole process.
//
//   CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "Speakers", kCFStringEncodingUTF8);
//   char buf[64];
//   CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
//   CFRelease(s);
#include <cstddef>
#include <cstdint>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef uint64_t UInt64;
typedef int8_t SInt8;
typedef int16_t SInt16;
typedef int32_t SInt32;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;

struct __QixCFObject;
typedef const void* CFTypeRef;
typedef const struct __QixCFString* CFStringRef;
typedef const struct __QixCFBoolean* CFBooleanRef;
typedef const struct __QixCFAllocator* CFAllocatorRef;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum : CFStringEncoding {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFIndex CFComparisonResult;
enum : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};
enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
};

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeRef CFRetain(CFTypeRef cf);
// Null is refused quietly (the platform would crash).
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// Null when the text is null or not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
// Length in UTF-16 code units, as the platform counts it.
CFIndex CFStringGetLength(CFStringRef str);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// False (buffer untouched except for a leading NUL when it has room) when the
// text and its terminator do not fit.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The string's own NUL-terminated UTF-8 text; valid while the string lives.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);

Boolean CFBooleanGetValue(CFBooleanRef b);

// Constant strings live for the whole process; retain and release do nothing.
CFStringRef __QixCFStringMakeConstant(const char* cStr);
#define CFSTR(s) __QixCFStringMakeConstant("" s "")
