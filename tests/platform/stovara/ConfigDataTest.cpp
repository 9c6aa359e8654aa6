/*
 * Checks how one configuration value reads as a bool, an int, a text and raw bytes, whatever it
 * was built from. A table covers the scalar and text kinds, and a second test covers blobs.
 */
#include "stovara/ConfigData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ConfigData, ViewsOfEachKind) {
    // A text's number is its leading digits: "  42abc" gives 42, "true" gives 0, and 99999999999
    // is held at 2147483647. Its truth is judged separately, so "true" is true although its number
    // is 0.
    struct Case {
        ConfigData value;
        bool b;
        int i;
        const char* s;
    } cases[] = {
        {ConfigData(), false, 0, ""},
        {ConfigData(true), true, 1, "true"},
        {ConfigData(false), false, 0, "false"},
        {ConfigData(1), true, 1, "1"},
        {ConfigData(0), false, 0, "0"},
        {ConfigData(-36), true, -36, "-36"},
        {ConfigData("true"), true, 0, "true"},
        {ConfigData("  42abc"), true, 42, "  42abc"},
        {ConfigData("0"), false, 0, "0"},
        {ConfigData("{\"mac\":1}"), false, 0, "{\"mac\":1}"},
        {ConfigData("99999999999"), true, 2147483647, "99999999999"},
        {ConfigData(static_cast<const char*>(nullptr)), false, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToBool(), c.b) << c.s;
        EXPECT_EQ(static_cast<bool>(c.value), c.b) << c.s;
        EXPECT_EQ(c.value.ToInt(), c.i) << c.s;
        EXPECT_EQ(c.value.ToString(), c.s);
    }
}

TEST(ConfigData, BlobKeepsItsBytesIncludingZeros) {
    const unsigned char bytes[] = {4, 0, 0, 0, 0xff, 0};
    ConfigData blob(bytes, sizeof bytes);
    EXPECT_EQ(blob.GetKind(), ConfigData::kBlob);
    EXPECT_EQ(blob.Size(), sizeof bytes);
    EXPECT_EQ(blob.ToString().size(), sizeof bytes);
    EXPECT_EQ(std::memcmp(blob.Data(), bytes, sizeof bytes), 0);
    EXPECT_TRUE(ConfigData(nullptr, 10).IsEmpty() == false);
    // A null pointer with a length still makes a value that is not empty, but its size drops to 0
    // so nothing is read through the pointer.
    EXPECT_EQ(ConfigData(nullptr, 10).Size(), 0u);
}

}  // namespace
