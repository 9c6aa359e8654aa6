/*
 * Checks creation, measuring, copying, comparison and reference counting of CoreFoundation
 * strings, plus the boolean constants. A string made by CFStringCreateWithCString belongs to the
 * test and is given back with CFRelease, while CFSTR constants are shared and outlive a release.
 */
#include <gtest/gtest.h>

#include "coreaudio/CoreFoundation.h"

TEST(CFStringTest, RoundTripsUtf8AndCountsUtf16Units) {
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "Mic \xC3\xA9\xF0\x9F\x8E\xA4", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    // The 10 UTF-8 bytes (4 + 2 + 4) become 7 UTF-16 units.
    EXPECT_EQ(CFStringGetLength(s), 4 + 1 + 2);  // the emoji is a surrogate pair
    // The maximum size leaves out the terminator, hence the extra byte.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string buf(size_t(size), 'x');
    ASSERT_TRUE(CFStringGetCString(s, &buf[0], size, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf.c_str(), "Mic \xC3\xA9\xF0\x9F\x8E\xA4");
    CFRelease(s);
}

TEST(CFStringTest, GetCStringFailsWhenTheTerminatorDoesNotFit) {
    CFStringRef s = CFStringCreateWithCString(nullptr, "abcd", kCFStringEncodingUTF8);
    char buf[4] = {'z', 'z', 'z', 'z'};
    // Four characters and the terminator need 5 bytes.
    EXPECT_FALSE(CFStringGetCString(s, buf, 4, kCFStringEncodingUTF8));
    // A failed copy leaves an empty string, not the old contents.
    EXPECT_EQ(buf[0], '\0');
    char ok[5];
    EXPECT_TRUE(CFStringGetCString(s, ok, 5, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(nullptr, ok, 5, kCFStringEncodingUTF8));
    CFRelease(s);
}

TEST(CFStringTest, RejectsInvalidInput) {
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    // 0xC3 opens a two-byte sequence and "(" cannot continue it.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3(", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3\xA9", kCFStringEncodingASCII), nullptr);
    CFRelease(nullptr);  // refused quietly
}

TEST(CFStringTest, CompareEqualRetainRelease) {
    CFStringRef a = CFStringCreateWithCString(nullptr, "error_halUID", kCFStringEncodingUTF8);
    CFStringRef b = CFSTR("error_halUID");
    EXPECT_EQ(CFStringCompare(a, b, 0), kCFCompareEqualTo);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFSTR("error_halUID"), b);  // constants are shared
    EXPECT_EQ(CFStringCompare(CFSTR("A"), CFSTR("b"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    EXPECT_EQ(CFGetRetainCount(a), 1);
    CFRetain(a);
    EXPECT_EQ(CFGetRetainCount(a), 2);
    CFRelease(a);
    // The two releases balance the create and the retain.
    CFRelease(a);
    CFRelease(b);  // constants ignore release
    // Reading the constant after its release shows that it is still alive.
    EXPECT_STREQ(CFStringGetCStringPtr(b, kCFStringEncodingUTF8), "error_halUID");
}

TEST(CFStringTest, Booleans) {
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, CFSTR("true")));
}
