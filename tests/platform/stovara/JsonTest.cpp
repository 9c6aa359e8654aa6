/*
 * Pins down the JSON value type: which kind a parsed or constructed value gets, how it converts,
 * and what indexing does when the key, index or kind does not fit. Reading through a const value
 * yields null for a misfit, while writing through a non-const one grows null into a container and
 * leaves other kinds alone. Text goes in through Deserialize and out through Serialize, which
 * several tests use to see the whole tree after a write.
 */
#include "stovara/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Json, ParsedKindsStayApart) {
    json::Value v = json::Deserialize(
        R"({"i": -3, "u": 18446744073709551615, "big": 4000000000, "d": 1.5, "b": true, "s": "x", "n": null,
            "o": {"k": 1}, "a": [1, 2, 3]})");
    ASSERT_EQ(v.GetType(), json::ObjectVal);
    EXPECT_EQ(v["i"].GetType(), json::IntVal);
    EXPECT_EQ(v["u"].GetType(), json::UIntVal);
    // 4000000000 exceeds 32 bits signed but fits in 64, so it stays signed. The value of "u" is
    // beyond the signed 64-bit range and so becomes unsigned.
    EXPECT_EQ(v["big"].GetType(), json::IntVal);
    EXPECT_EQ(v["d"].GetType(), json::DoubleVal);
    EXPECT_EQ(v["b"].GetType(), json::BoolVal);
    EXPECT_EQ(v["s"].GetType(), json::StringVal);
    EXPECT_EQ(v["n"].GetType(), json::NULLVal);
    EXPECT_EQ(v["o"].GetType(), json::ObjectVal);
    EXPECT_EQ(v["a"].GetType(), json::ArrayVal);
    EXPECT_EQ(v["a"].size(), 3u);
    EXPECT_EQ(v["u"].ToUInt64(), 18446744073709551615ULL);
}

TEST(Json, ConstructedKindsStayApart) {
    EXPECT_EQ(json::Value(5).GetType(), json::IntVal);
    EXPECT_EQ(json::Value(5u).GetType(), json::UIntVal);
    EXPECT_EQ(json::Value(0.5f).GetType(), json::FloatVal);
    EXPECT_EQ(json::Value(0.5).GetType(), json::DoubleVal);
    EXPECT_EQ(json::Value(false).GetType(), json::BoolVal);
    EXPECT_EQ(json::Value("t").GetType(), json::StringVal);
    EXPECT_EQ(json::Value(static_cast<const char*>(nullptr)).GetType(), json::NULLVal);
    EXPECT_EQ(json::Value().GetType(), json::NULLVal);
    // Equality takes the kind into account, so equal numbers of different kinds differ.
    EXPECT_NE(json::Value(5), json::Value(5u));
    EXPECT_NE(json::Value(0.5f), json::Value(0.5));
}

TEST(Json, ViewsConvertNumbersAndGiveZeroForOtherKinds) {
    json::Value v = json::Deserialize(R"({"cng_gain": 1, "ATANSCALE": 40, "f": 2.75, "neg": -2.5, "t": "12", "b": true,
                                        "huge": 1e300})");
    EXPECT_FLOAT_EQ(v["cng_gain"].ToFloat(), 1.0f);
    EXPECT_DOUBLE_EQ(v["ATANSCALE"].ToDouble(), 40.0);
    // Fractions are cut towards zero: 2.75 gives 2 and -2.5 gives -2. Values out of range stop at
    // the nearest limit, so 1e300 gives 2147483647, a negative read as unsigned gives 0, and 2^32
    // gives 4294967295.
    EXPECT_EQ(v["f"].ToInt(), 2);
    EXPECT_EQ(v["neg"].ToInt(), -2);
    EXPECT_EQ(v["neg"].ToUInt(), 0u);
    EXPECT_EQ(v["huge"].ToInt(), 2147483647);
    EXPECT_EQ(v["t"].ToInt(), 0);  // a text is not a number
    EXPECT_EQ(v["t"].ToString(), "12");
    EXPECT_EQ(v["b"].ToInt(), 1);
    EXPECT_EQ(v["f"].ToString(), "");
    EXPECT_EQ(json::Value(-1).ToUInt(), 0u);
    EXPECT_EQ(json::Value(4294967296LL).ToUInt(), 4294967295u);
}

TEST(Json, MissingKeysAndWrongKindsGiveNullNotCrash) {
    const json::Value v = json::Deserialize(R"({"a": {"b": 2}, "arr": [1]})");
    EXPECT_TRUE(v.HasKey("a"));
    EXPECT_FALSE(v.HasKey("zz"));
    EXPECT_EQ(v["zz"].GetType(), json::NULLVal);
    // A missing key gives a null that can be indexed again, so a chain of lookups needs no check
    // at each step.
    EXPECT_EQ(v["zz"]["deeper"]["still"].GetType(), json::NULLVal);
    EXPECT_EQ(v["arr"]["key"].GetType(), json::NULLVal);
    EXPECT_EQ(v["arr"][5].GetType(), json::NULLVal);
    EXPECT_EQ(v["arr"][-1].GetType(), json::NULLVal);
    EXPECT_EQ(v["a"]["b"][0].GetType(), json::NULLVal);
    EXPECT_EQ(v[static_cast<const char*>(nullptr)].GetType(), json::NULLVal);
    EXPECT_FALSE(v["a"]["b"].HasKey("x"));
    EXPECT_EQ(v["a"]["b"].ToInt(), 2);
    // Reading never adds members to a const value.
    EXPECT_EQ(v.size(), 2u);
}

TEST(Json, TextThatIsNotJsonIsNotAnObject) {
    // Truncated text, text after a complete value and invalid bytes must not come back as an
    // object, not even in part. Callers can therefore test the kind alone.
    const char* bad[] = {"", "{", "{\"a\":}", "not json", "{\"a\":1} trailing", "[1,2", "\xff\xfe"};
    for (const char* t : bad) EXPECT_NE(json::Deserialize(t).GetType(), json::ObjectVal) << t;
    EXPECT_EQ(json::Deserialize(static_cast<const char*>(nullptr)).GetType(), json::NULLVal);
    EXPECT_EQ(json::Deserialize("[1]").GetType(), json::ArrayVal);
    EXPECT_EQ(json::Deserialize("7").GetType(), json::IntVal);
}

TEST(Json, DeepNestingIsRefusedWithoutCrash) {
    std::string deep(100000, '[');
    // Parsing must give up on 100000 levels and return null instead of exhausting the stack; 200
    // levels still parse.
    EXPECT_EQ(json::Deserialize(deep + std::string(100000, ']')).GetType(), json::NULLVal);
    std::string ok = std::string(200, '[') + std::string(200, ']');
    EXPECT_EQ(json::Deserialize(ok).GetType(), json::ArrayVal);
    // Brackets inside texts do not count.
    EXPECT_EQ(json::Deserialize("{\"s\": \"" + std::string(1000, '[') + "\"}").GetType(), json::ObjectVal);
}

TEST(Json, ObjectArrayAndSerializeRoundTrip) {
    json::Object o;
    o["rate"] = 48000;
    o["gain"] = 0.1f;
    o["name"] = "MACOS";
    json::Array a;
    a.push_back(json::Value(true));
    a.push_back(json::Value());
    o["list"] = a;
    json::Value v(o);
    std::string text = json::Serialize(v);
    // Members come out sorted by key, not in the order they were set, and the float 0.1f is
    // written as 0.1 without the extra digits of its double value.
    EXPECT_EQ(text, R"({"gain":0.1,"list":[true,null],"name":"MACOS","rate":48000})");
    json::Value back = json::Deserialize(text);
    EXPECT_EQ(back["rate"].ToInt(), 48000);
    json::Object copy(back);
    EXPECT_TRUE(copy.HasKey("name"));
    EXPECT_EQ(copy["name"].ToString(), "MACOS");
    json::Array list(back["list"]);
    EXPECT_EQ(list.size(), 2u);
    int n = 0;
    for (const auto& e : list) n += e.IsNull() ? 1 : 0;
    EXPECT_EQ(n, 1);
    list.Clear();
    EXPECT_EQ(list.size(), 0u);
    // Building a container from another kind gives an empty one, not an error.
    EXPECT_EQ(json::Object(json::Value(3)).size(), 0u);
    EXPECT_EQ(json::Array(json::Value("x")).size(), 0u);
}

TEST(Json, WritingThroughAnIndexNeverClobbersAnotherKind) {
    json::Value v = json::Deserialize(R"({"n": 5, "s": "t", "a": [1]})");
    v["n"]["x"] = 1;  // a number has no members: the number stays
    v["s"][0] = 2;
    v["a"][-1] = 3;
    // Index 2^40 must be refused before any growth. The array keeps its one element, as it does
    // for the negative index.
    v["a"][size_t(1) << 40] = 4;  // would need terabytes
    EXPECT_EQ(v["n"].GetType(), json::IntVal);
    EXPECT_EQ(v["n"].ToInt(), 5);
    EXPECT_EQ(v["s"].ToString(), "t");
    EXPECT_EQ(v["a"].size(), 1u);
    json::Value built;
    // Setting index 2 fills 0 and 1 with null.
    built["list"][2] = "c";  // null grows into object and array
    EXPECT_EQ(json::Serialize(built), R"({"list":[null,null,"c"]})");
}

// References from the non-const index stay valid within one expression and
// beyond, whatever the kinds (these were uses after free, seen under ASan).
TEST(Json, ReferencesFromTheIndexStayValidAcrossFurtherIndexing) {
    json::Value src = json::Deserialize(R"({"c": 1})");
    json::Value dst = json::Deserialize(R"({"a": 2})");
    // Neither number has members, so the read and the write both land on values outside the trees,
    // and both texts stay as they were.
    dst["a"]["b"] = src["c"]["d"];  // two numbers: both sides are misfit indexes
    EXPECT_EQ(json::Serialize(dst), R"({"a":2})");
    EXPECT_EQ(json::Serialize(src), R"({"c":1})");

    // Two misfit indexes of the same value in one expression, and held apart.
    json::Value v = json::Deserialize(R"({"n": 3, "s": "t"})");
    v["n"]["x"] = v["n"]["y"];
    json::Value& p = v["s"][0];
    json::Value& q = v["s"][1];  // the same detached value as p
    p = 7;
    q = 8;
    // The write through q shows through p because both refer to one detached value. It must
    // outlive the expression that produced it.
    EXPECT_EQ(p.ToInt(), 8);
    EXPECT_EQ(json::Serialize(v), R"({"n":3,"s":"t"})");
    const json::Value& cv = v;
    EXPECT_TRUE(cv["n"]["x"].IsNull());  // writes there never show in the tree

    // Element references survive the array growing under them.
    json::Value a;
    a[5] = a[0];
    json::Value& first = a[0];
    // Growing to 1001 elements must not move element 0, or the reference held in first would
    // dangle.
    a[1000] = 1;
    first = "kept";
    EXPECT_EQ(a[0].ToString(), "kept");
    EXPECT_EQ(a.size(), 1001u);
    json::Array arr;
    json::Value& e0 = arr[0];
    arr[100000] = 2;
    e0 = 3;
    EXPECT_EQ(arr[0].ToInt(), 3);
}

TEST(Json, AssigningAMemberToItsParentKeepsTheValue) {
    json::Value v = json::Deserialize(R"({"inner": {"k": 5}})");
    // The source belongs to the tree being replaced, so the assignment must secure it before the
    // old contents are freed. The move below has the same constraint.
    v = v["inner"];
    EXPECT_EQ(v["k"].ToInt(), 5);
    json::Value w = json::Deserialize(R"([[1, 2]])");
    w = std::move(w[0]);
    EXPECT_EQ(w.size(), 2u);
}

}  // namespace
