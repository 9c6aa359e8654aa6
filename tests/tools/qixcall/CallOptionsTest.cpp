// The call tool's command line and its JSON summary.
#include "CallOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "CallInput.h"

namespace {

// Checks how command-line arguments become call settings and how a finished call becomes a JSON
// summary. A shared helper puts the program name in front of each argument list and hands it to
// the parser, which fills an options object and an error text. One table of accepted lists is
// checked through predicates on the parsed options, and another of refused lists through the error
// text. The last test runs the whole chain: parsed options drive a real call, its result is
// measured and written to a file, and the parsed file is compared with that same result.
qixcall::ParseResult Parse(std::vector<const char*> args, qixcall::CallOptions& o, std::string& error) {
    args.insert(args.begin(), "qixcall");
    return qixcall::ParseCallOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(CallOptions, ValuesReachTheCallSettings) {
    struct Case {
        std::vector<const char*> args;
        // A predicate rather than an expected value, so one row can check several fields of
        // different types together.
        std::function<bool(const qixcall::CallOptions&)> holds;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{}, [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 101 && o.call.echoGainA == 0; },
         "defaults: Opus, no echo path"},
        {{"--codec", "pcmu"}, [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 0; }, "pcmu"},
        {{"--codec", "pcma"}, [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 8; }, "pcma"},
        {{"--codec", "g722"}, [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 9; }, "g722"},
        {{"--codec", "orbian-hp"}, [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 105; },
         "orbian-hp"},
        {{"--codec", "orbian-ulp"}, [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 106; },
         "orbian-ulp"},
        {{"--codec", "opus", "--bitrate", "6000"},
         [](const qixcall::CallOptions& o) { return o.call.sendPayloadType == 101 && o.call.sendBitRate == 6000; },
         "bit rate"},
        {{}, [](const qixcall::CallOptions& o) { return o.call.sendBitRate == 0; }, "no bit rate: the engine's row"},
        {{"--model-dir", "/opt/models"}, [](const qixcall::CallOptions& o) { return o.call.modelFolder == "/opt/models"; },
         "model folder"},
        {{"--echo", "-6"},
         [](const qixcall::CallOptions& o) {
             // The gain is given in dB and stored as a linear amplitude factor: 10^(-6/20) =
             // 0.501187, and -20 dB in the next row gives 0.1. The tolerance covers float
             // rounding.
             return std::fabs(o.call.echoGainA - 0.501187f) < 1e-5f && o.call.echoDelayMsA == 40;
         },
         "echo gain alone keeps the 40 ms delay"},
        {{"--echo", "-20:120"},
         [](const qixcall::CallOptions& o) { return std::fabs(o.call.echoGainA - 0.1f) < 1e-6f && o.call.echoDelayMsA == 120; },
         "echo gain and delay"},
        {{"--no-ec"}, [](const qixcall::CallOptions& o) { return !o.call.echoCancellerA; }, "canceller off"},
        {{"--json", "out.json", "--peer"},
         [](const qixcall::CallOptions& o) { return o.jsonPath == "out.json" && o.peer; }, "json and peer"},
        {{"--delay", "80", "--loss", "5", "--seed", "7"},
         [](const qixcall::CallOptions& o) {
             // One --delay sets both directions, but the seed is stepped: 7 stays with A to B and
             // B to A gets 8, so the directions do not share a seed.
             return o.call.aToB.delayMs == 80 && o.call.bToA.delayMs == 80 && o.call.bToA.lossPercent == 5 &&
                    o.call.aToB.seed == 7 && o.call.bToA.seed == 8;
         },
         "network both ways"},
    };
    for (const Case& c : cases) {
        // Fresh options for every row, so a value set by one row cannot satisfy the next.
        qixcall::CallOptions o;
        std::string error;
        ASSERT_EQ(Parse(c.args, o, error), qixcall::ParseResult::Run) << c.what << ": " << error;
        EXPECT_TRUE(c.holds(o)) << c.what;
    }
}

TEST(CallOptions, BadValuesAreRefusedNamingTheOption) {
    // Several rows sit just beside accepted forms: "-6" alone is valid but "-6:" is not, since a
    // colon calls for a delay, and a model folder is accepted as "/opt/models" but refused as the
    // relative "models".
    const std::vector<std::vector<const char*>> bad = {
        {"--codec", "speex"}, {"--codec", "orbian"}, {"--codec"}, {"--model-dir", "models"}, {"--model-dir"},          {"--echo", "3"},       {"--echo", "-6:2000"},
        {"--echo", "-6:"},    {"--echo", "x:10"},   {"--loss", "101"},     {"--seconds", "0"},
        {"--rate", "abc"},    {"--frobnicate"},     {"--json"},        {"--bitrate", "100"},
        {"--bitrate"},
    };
    for (const auto& args : bad) {
        qixcall::CallOptions o;
        std::string error;
        EXPECT_EQ(Parse(args, o, error), qixcall::ParseResult::Error) << args[0];
        // Each row starts with the option at fault, so args[0] is the text the message must
        // contain.
        EXPECT_NE(error.find(args[0]), std::string::npos) << error;
    }
    qixcall::CallOptions o;
    std::string error;
    EXPECT_EQ(Parse({"--help"}, o, error), qixcall::ParseResult::Help);
}

TEST(CallOptions, TheJsonSummaryIsWrittenAndReadsBack) {
    qixcall::CallOptions o;
    std::string error;
    ASSERT_EQ(Parse({"--seconds", "2", "--codec", "pcma", "--echo", "-12:30", "--loss", "10", "--peer"}, o, error),
              qixcall::ParseResult::Run);
    o.call.speakerWavA.clear();
    o.call.speakerWavB.clear();
    // Built from the parsed rate and length so that the signal spans the call. Only A gets one;
    // the null check on B to A further down depends on that.
    o.call.micA = qixcall::MakeTestSignal("voice", o.call.rateHz, o.call.seconds);
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(o.call, r)) << r.error;
    const qixcall::QualitySummary q = qixcall::MeasureQuality(o, r);
    const std::string path = ::testing::TempDir() + "qixcall_summary.json";
    ASSERT_TRUE(qixcall::WriteSummaryJson(path, qixcall::SummaryJson(o, r, q, true), &error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(text.str());  // throws when malformed
    EXPECT_TRUE(j.at("ok").get<bool>());
    EXPECT_EQ(j.at("settings").at("codec"), "pcma");
    // The gain went from dB to a linear float and back (-12 dB is about 0.2512), so it is compared
    // with a tolerance, while the delay must match exactly.
    EXPECT_NEAR(j.at("settings").at("echo_a").at("gain_db").get<double>(), -12.0, 1e-4);
    EXPECT_EQ(j.at("settings").at("echo_a").at("delay_ms"), 30);
    const nlohmann::json& ab = j.at("a_to_b");
    EXPECT_EQ(ab.at("sent").get<uint64_t>(), r.aToB.network.sent);
    EXPECT_EQ(ab.at("payload_bytes").get<uint64_t>(), r.aToB.network.payloadBytes);
    // G.711 takes one byte per sample at 8 kHz, so 20 ms is 160 bytes. The factor is packets sent,
    // not delivered: those dropped by the 10 % loss count too.
    EXPECT_EQ(ab.at("payload_bytes").get<uint64_t>(), r.aToB.network.sent * 160u) << "G.711: 160 bytes a packet";
    EXPECT_EQ(ab.at("lost").get<uint64_t>(), r.aToB.network.lost);
    // Holds only if the summary keeps full double precision; figures rounded to a few decimals
    // would fail here.
    EXPECT_DOUBLE_EQ(ab.at("mouth_to_ear_ms").get<double>(), r.aToB.mouthToEarMs);
    EXPECT_DOUBLE_EQ(ab.at("residual_loss_percent").get<double>(), r.aToB.residualLossPercent);
    EXPECT_DOUBLE_EQ(ab.at("jitter_buffer_delay_ms").get<double>(), r.aToB.jitterBufferDelayMs);
    EXPECT_TRUE(ab.at("bands").contains("band_3_7_khz"));
    EXPECT_TRUE(j.contains("peer_libopus"));
    // B's microphone was silent: nothing to measure B -> A by.
    EXPECT_TRUE(j.at("b_to_a").at("mouth_to_ear_ms").is_null());
    std::remove(path.c_str());
    // The writer must report a missing parent folder by returning false.
    EXPECT_FALSE(qixcall::WriteSummaryJson(::testing::TempDir() + "no/such/dir/x.json", "{}", &error));
}

}  // namespace
