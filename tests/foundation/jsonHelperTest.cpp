/*
 * Checks a JSON wrapper that falls back instead of failing: a lookup that finds nothing gives an
 * invalid helper, and reading that, or a value of another type, returns the caller's default.
 */
#include "foundation/jsonHelper.h"

#include <gtest/gtest.h>

TEST(jsonHelper, IndexingNeverThrowsAndStaysInvalid) {
    json::Value v = json::Deserialize("{\"a\": {\"b\": 5}, \"arr\": [1, 2], \"n\": 3}");
    jsonHelper h(v);
    EXPECT_TRUE(h.IsValid());
    EXPECT_EQ(5, h["a"]["b"].ToInt(0));
    EXPECT_FALSE(h["missing"].IsValid());
    EXPECT_FALSE(h["missing"]["deeper"]["still"].IsValid());
    EXPECT_EQ(7, h["missing"]["deeper"].ToInt(7));
    // A string key into an array or a number counts as a failed lookup too.
    EXPECT_FALSE(h["arr"]["x"].IsValid());
    EXPECT_FALSE(h["n"]["x"].IsValid());
    EXPECT_FALSE(h[static_cast<const char*>(nullptr)].IsValid());
    EXPECT_FALSE(jsonHelper().IsValid());
    EXPECT_EQ("d", jsonHelper()["x"].ToString("d"));
}

TEST(jsonHelper, ReadsOnlyTheExactType) {
    json::Object o;
    o["u"] = json::Value(5u);
    o["i"] = json::Value(-3);
    o["f"] = json::Value(1.5f);
    o["d"] = json::Value(2.5);
    o["b"] = json::Value(true);
    o["s"] = json::Value("text");
    jsonHelper h(o);
    // Nothing is converted, even when the value would fit: the unsigned 5 read as int gives the
    // default 7.
    EXPECT_EQ(7, h["u"].ToInt(7));
    EXPECT_EQ(5u, h["u"].ToUnsignedInt(7));
    EXPECT_EQ(-3, h["i"].ToInt(0));
    EXPECT_EQ(9u, h["i"].ToUnsignedInt(9));
    EXPECT_FLOAT_EQ(1.5f, h["f"].ToFloat(0));
    EXPECT_DOUBLE_EQ(0.25, h["f"].ToDouble(0.25));
    EXPECT_DOUBLE_EQ(2.5, h["d"].ToDouble(0));
    EXPECT_FLOAT_EQ(0.5f, h["d"].ToFloat(0.5f));
    EXPECT_EQ(0, h["f"].ToInt(0));
    EXPECT_TRUE(h["b"].ToBool(false));
    EXPECT_EQ("def", h["b"].ToString("def"));
    EXPECT_EQ("text", h["s"].ToString(""));
    EXPECT_FALSE(h["s"].ToBool(false));
    EXPECT_EQ(0u, h["s"].ToObject().size());
    EXPECT_EQ(6u, h.ToObject().size());
    EXPECT_EQ(0u, h.ToArray().size());
    int asInt = h["i"];
    std::string asText = h["s"];
    EXPECT_EQ(-3, asInt);
    EXPECT_EQ("text", asText);
}

TEST(jsonHelper, AssignmentKeepsTheLogFlag) {
    jsonHelper a(json::Value(1));
    a.EnableLog(true);
    jsonHelper b(json::Value(2));
    // Only the value moves over: a now holds 2 but keeps its own log flag, though b's was never
    // enabled.
    a = b;
    EXPECT_TRUE(a.IsLogEnabled());
    EXPECT_EQ(2, a.ToInt(0));
    // A copy-constructed helper starts with logging off, even from a source that has it on.
    jsonHelper c(a);
    EXPECT_FALSE(c.IsLogEnabled());
}
