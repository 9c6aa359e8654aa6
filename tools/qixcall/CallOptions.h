#pragma once
// The call tool's command line: the options turned into call settings and
// the tool's own choices, the usage text, and the summary (printed, and as
// JSON for scripts).
//
// Threads: the tool's main thread. Ownership: values only.
//
//   qixcall::CallOptions o;
//   std::string why;
//   switch (qixcall::ParseCallOptions(argc, argv, o, why)) { ... }
#include <cstdio>
#include <string>

#include "CallRunner.h"
#include "SpeechQuality.h"

namespace qixcall {

struct CallOptions {
    CallSettings call;                // network, codec, echo path, length, rate
    std::string inA, inB;             // WAV or .g722 files ("" = the built-in signal)
    std::string signalA = "voice";
    std::string signalB = "silence";
    std::string jsonPath;             // --json: where the summary goes ("" = nowhere)
    bool quiet = false;
    int traceLevel = -1;              // -1 none .. 4
    bool peer = false;                // --peer: A's input through libopus alone too
    uint32_t seed = 1;
};

enum class ParseResult { Run, Help, Error };

// Reads argv[1..argc-1]. Error with a message (naming the option) for an
// unknown option, a missing or malformed value or one out of range.
ParseResult ParseCallOptions(int argc, const char* const* argv, CallOptions& out, std::string& error);

// Payload type of a codec name of --codec (opus 101, pcmu 0, pcma 8, g722
// 9), -1 for another name; and back ("?" for another type).
int PayloadTypeOfCodec(const std::string& name);
const char* CodecName(int payloadType);

void PrintUsage(FILE* out);

// What the summary reports besides the call's own result: A's signal at B
// by band and, with --peer, the same input through libopus alone.
struct QualitySummary {
    bool measured = false;            // A's microphone played something and B heard it
    BandCorrelation road;
    bool peerMeasured = false;
    BandCorrelation peer;
};
QualitySummary MeasureQuality(const CallOptions& o, const CallResult& r);

void PrintSummary(FILE* out, const CallOptions& o, const CallResult& r, const QualitySummary& q);

// The summary as one JSON object (see README.md for its fields).
std::string SummaryJson(const CallOptions& o, const CallResult& r, const QualitySummary& q, bool ok);
// Writes SummaryJson to path; false with a reason when it cannot.
bool WriteSummaryJson(const std::string& path, const std::string& json, std::string* error);

}  // namespace qixcall
