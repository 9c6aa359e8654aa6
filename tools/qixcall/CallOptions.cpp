/*
 * Turns the command line into a CallOptions, and a finished call into a printed report and a JSON
 * object. ParseCallOptions runs first and fills the CallSettings nested in the options. Once the
 * call has run, MeasureQuality compares A's microphone with B's speaker, and its QualitySummary
 * goes with the options and the CallResult into PrintSummary and SummaryJson; WriteSummaryJson
 * then stores the JSON text. One constant codec table serves both name lookups, and nothing else
 * is shared between the functions. A negative figure in a result means that it is unknown: it
 * becomes null in JSON and is shown as n/a or left out in print.
 */
#include "CallOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "CallInput.h"

namespace qixcall {

namespace {

// Ties a name accepted by --codec to the payload type by which the call later finds the codec in
// the engine's list.
struct CodecRow {
    const char* name;
    int payloadType;
};
// Both lookups read this table, so a new row works in either direction at once. The name list in
// the --codec error message and the usage text are written out by hand and must be extended with
// it.
constexpr CodecRow kCodecs[] = {{"opus", 101},     {"pcmu", 0},        {"pcma", 8},
                                 {"g722", 9},       {"orbian-hp", 105}, {"orbian-ulp", 106}};

// The whole text must be one number: "40ms" fails because strtod stops at the "m" and not at the
// terminating zero. The range test is written as a negated "inside" test so that NaN, which fails
// every comparison, is refused too. On failure out keeps its old value, which lets callers preset
// a default.
bool ParseNumber(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

// Only the first 20 s after the first second: enough for the figures, and a
// long call stays quick to summarise.
std::vector<float> Window(const std::vector<float>& x, uint32_t rate) {
    // The multiplication is done in size_t, and min keeps a short recording from being read past
    // its end. At 48000 Hz the limit is 21 * 48000 = 1008000 samples; the first second stays in
    // the copy, so sample positions and lags still match the full recording.
    const size_t n = std::min(x.size(), static_cast<size_t>(21) * rate);
    return std::vector<float>(x.begin(), x.begin() + static_cast<long>(n));
}

// The lag is held in samples and reported in milliseconds, so rate must be the rate of the
// compared signals: 2400 samples at 48000 Hz give 50 ms.
nlohmann::json BandsJson(const BandCorrelation& c, uint32_t rate) {
    return {{"lag_ms", 1000.0 * static_cast<double>(c.lag) / rate},
            {"overall", c.overall},
            {"band_50_300_hz", c.low},
            {"band_1_3_khz", c.mid},
            {"band_3_7_khz", c.high}};
}

// A figure the engine could not tell (< 0) is null.
nlohmann::json Maybe(double v) { return v < 0 ? nlohmann::json() : nlohmann::json(v); }
// A separate overload for counts keeps them integers in the JSON; passed through the double
// version, 12 packets would be written as 12.0.
nlohmann::json Maybe(int64_t v) { return v < 0 ? nlohmann::json() : nlohmann::json(v); }

// Puts two views of loss side by side: loss_percent compares the packets played with those due,
// while receiver_loss_percent is the engine's own figure. Packets rebuilt from FEC are the missing
// ones that needed no concealment, so 10 missing and 4 concealed give 6, with a floor of 0. The
// correlation depends on the mouth-to-ear delay being known, since a negative correlation is
// itself a valid value and cannot mark a missing one.
nlohmann::json DirectionJson(const DirectionSummary& d) {
    return {{"sent", d.network.sent},
            {"lost", d.network.lost},
            {"reordered", d.network.reordered},
            {"delivered", d.network.delivered},
            {"payload_bytes", d.network.payloadBytes},
            {"jitter_buffer_delay_ms", Maybe(d.jitterBufferDelayMs)},
            {"due_packets", Maybe(d.duePackets)},
            {"played_packets", Maybe(d.playedPackets)},
            {"loss_percent", Maybe(d.callLossPercent)},
            {"receiver_loss_percent", Maybe(d.lossRatePercent)},
            {"residual_loss_percent", Maybe(d.residualLossPercent)},
            {"missing_packets", Maybe(d.lostPackets)},
            {"concealed_packets", Maybe(d.concealedPackets)},
            {"concealed_ms", Maybe(d.concealedMs)},
            {"fec_rebuilt_packets",
             d.concealedPackets < 0 ? nlohmann::json() : nlohmann::json(std::max<int64_t>(0, d.lostPackets - d.concealedPackets))},
            {"mos", Maybe(d.callMos)},
            {"receiver_mos", Maybe(d.mos)},
            {"mouth_to_ear_ms", Maybe(d.mouthToEarMs)},
            {"correlation", d.mouthToEarMs < 0 ? nlohmann::json() : nlohmann::json(d.correlation)}};
}

// Prints the network's counters on one line, the receiver's figures on a second and, when a lag
// was found, the mouth-to-ear delay on a third.
void PrintDirection(FILE* out, const char* name, const DirectionSummary& d) {
    // Guards against dividing by zero when nothing was sent. The factor 100.0 comes first so that
    // the integer counters are divided as doubles: 3 lost of 150 sent gives 2.0.
    const double lossPct = d.network.sent ? 100.0 * d.network.lost / d.network.sent : 0.0;
    std::fprintf(out, "%s: sent %llu, lost %llu (%.1f %%), reordered %llu, delivered %llu\n", name,
                 static_cast<unsigned long long>(d.network.sent), static_cast<unsigned long long>(d.network.lost),
                 lossPct, static_cast<unsigned long long>(d.network.reordered),
                 static_cast<unsigned long long>(d.network.delivered));
    // This line is assembled from fragments that each end in a comma, except the MOS, which
    // therefore has to stay last. The newline is written separately because any of the figures
    // before it may be absent.
    std::fprintf(out, "  receiver:");
    if (d.jitterBufferDelayMs >= 0) std::fprintf(out, " jitter-buffer delay %.0f ms,", d.jitterBufferDelayMs);
    else std::fprintf(out, " jitter-buffer delay n/a,");
    if (d.callLossPercent >= 0)
        std::fprintf(out, " loss %.1f %% of %lld packets due,", d.callLossPercent, static_cast<long long>(d.duePackets));
    else
        std::fprintf(out, " loss n/a (no packet due),");
    if (d.lossRatePercent >= 0) std::fprintf(out, " receiver's own count %.1f %%,", d.lossRatePercent);
    // The three concealment counts are filled in together by the run, so testing one of them
    // covers the others.
    if (d.concealedPackets >= 0) {
        std::fprintf(out, " %lld missing: %lld rebuilt from FEC, %lld concealed (%lld ms),",
                     static_cast<long long>(d.lostPackets),
                     static_cast<long long>(std::max<int64_t>(0, d.lostPackets - d.concealedPackets)),
                     static_cast<long long>(d.concealedPackets), static_cast<long long>(d.concealedMs));
    } else {
        std::fprintf(out, " concealment n/a,");
    }
    if (d.residualLossPercent >= 0) std::fprintf(out, " loss after FEC %.1f %%,", d.residualLossPercent);
    if (d.callMos >= 0) std::fprintf(out, " E-model MOS %.2f", d.callMos);
    else std::fprintf(out, " E-model MOS n/a");
    if (d.mos >= 0) std::fprintf(out, " (receiver's %.2f)", d.mos);
    std::fprintf(out, "\n");
    if (d.mouthToEarMs >= 0)
        std::fprintf(out, "  mouth to ear: %.1f ms (correlation %.3f)\n", d.mouthToEarMs, d.correlation);
}

void PrintBands(FILE* out, const char* what, const BandCorrelation& c) {
    std::fprintf(out, "%s: correlation %.3f; by band 50-300 Hz %.3f, 1-3 kHz %.3f, 3-7 kHz %.3f\n", what, c.overall,
                 c.low, c.mid, c.high);
}

}  // namespace

// Compares the exact, case-sensitive name, so "Opus" is not found. The result -1 cannot collide
// with a table entry, as payload types there start at 0.
int PayloadTypeOfCodec(const std::string& name) {
    for (const CodecRow& c : kCodecs)
        if (name == c.name) return c.payloadType;
    return -1;
}

const char* CodecName(int payloadType) {
    for (const CodecRow& c : kCodecs)
        if (payloadType == c.payloadType) return c.name;
    return "?";
}

// The text is a printf format: a literal percent sign has to be doubled, and its single %s is
// filled with the signal names from TestSignalNames.
void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: qixcall [options]\n"
                 "A call between two engines, A and B, on the simulated platform. A's microphone\n"
                 "plays a WAV file or a built-in signal; the packets cross a simulated network to B\n"
                 "and back; each speaker is written to a WAV file.\n\n"
                 "  --in FILE          A's microphone: a WAV file (PCM 16 or float 32, any common rate\n"
                 "                     and channel count; mixed to mono and converted to --rate) or a\n"
                 "                     raw G.722 file (*.g722, 16 kHz)\n"
                 "  --signal NAME      A's microphone: a built-in signal (%s; default voice)\n"
                 "  --b-in FILE        B's microphone: a WAV or G.722 file (default: silence)\n"
                 "  --b-signal NAME    B's microphone: a built-in signal\n"
                 "  --codec NAME       send codec of both sides: opus (default), pcmu, pcma, g722,\n"
                 "                     orbian-hp (105) or orbian-ulp (106), the neural codec with the\n"
                 "                     build's default (speech) model (\"no codec\" where the build has none)\n"
                 "  --bitrate BPS      both sides' send bit rate (500..512000; default the engine's\n"
                 "                     row for the codec, e.g. Opus 60000)\n"
                 "  --model-dir DIR    the neural codec's model folder for both engines (absolute;\n"
                 "                     its .bin files are loaded; default: the build's default model)\n"
                 "  --echo DB[:MS]     an echo path at A: A's speaker back into its microphone at DB dB\n"
                 "                     (-100..0) after MS ms (0..1000, default 40)\n"
                 "  --no-ec            switch A's echo canceller off (with --echo: the echo unremoved)\n"
                 "  --send-nr          both sides' send noise removal on (the denoise session)\n"
                 "  --rx-se            both sides' receive speech enhancement on (the denoise session)\n"
                 "  --seconds S        call length in seconds (0.1..3600, default 10)\n"
                 "  --delay MS         one-way network delay in ms (default 40)\n"
                 "  --jitter MS        extra delay, uniform 0..MS, in ms (default 0)\n"
                 "  --loss PCT         packet loss in %% (default 0)\n"
                 "  --reorder PCT      packets held back behind their successor, %% (default 0)\n"
                 "  --seed N           seed of the network's random draws (default 1)\n"
                 "  --out-a FILE       A's speaker (default qixcall-a.wav; \"\" writes none)\n"
                 "  --out-b FILE       B's speaker (default qixcall-b.wav)\n"
                 "  --rate HZ          device rate (default 48000)\n"
                 "  --realtime         run the devices on their own clocks (the call takes its length)\n"
                 "  --json FILE        also write the summary to FILE as JSON\n"
                 "  --peer             also send A's input through libopus alone at the call's\n"
                 "                     settings and report its correlation beside the road's\n"
                 "  --quiet            no progress lines\n"
                 "  --trace LEVEL      engine trace lines to standard error up to LEVEL\n"
                 "                     (-1 none (default), 0 errors, 1 warnings, 2 information .. 4)\n"
                 "  --help             this text\n",
                 TestSignalNames());
}

// Walks the arguments once, left to right, writing straight into o, so a repeated option overrides
// its earlier value. It stops at the first error, and o then holds whatever was parsed before it;
// callers should use o only after Run.
ParseResult ParseCallOptions(int argc, const char* const* argv, CallOptions& o, std::string& error) {
    CallSettings& s = o.call;
    // Set before the loop so that --out-a or --out-b can replace them, also with an empty string,
    // for which the run creates no WAV file.
    s.speakerWavA = "qixcall-a.wav";
    s.speakerWavB = "qixcall-b.wav";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        // Takes the next argument as the option's value and moves i onto it, so the loop's own
        // increment continues behind it. The argument is taken whatever it looks like, which is
        // what lets "--echo -20" and "--trace -1" work; it also means "--in --quiet" names a file
        // called "--quiet".
        auto value = [&](const char* what) {
            if (i + 1 >= argc) {
                error = arg + " needs " + what;
                return false;
            }
            v = argv[++i];
            return true;
        };
        // Fetches and range-checks a value in one go. On failure the target is left as it was and
        // error names the option, the text and the range. The bounds are printed with %g, so six
        // significant digits show: the seed's upper limit reads 4.29497e+09.
        auto number = [&](double lo, double hi, double& out) {
            if (!value("a number")) return false;
            if (ParseNumber(v, lo, hi, out)) return true;
            char range[64];
            std::snprintf(range, sizeof range, "%g..%g", lo, hi);
            error = arg + " " + v + ": expected a number in " + range;
            return false;
        };
        double x = 0;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so arguments after --help are not checked, while an error before it
            // has already ended the parse.
            return ParseResult::Help;
        } else if (arg == "--in") {
            ok = value("a file");
            o.inA = v;
        } else if (arg == "--signal") {
            ok = value("a name");
            o.signalA = v;
        } else if (arg == "--b-in") {
            ok = value("a file");
            o.inB = v;
        } else if (arg == "--b-signal") {
            ok = value("a name");
            o.signalB = v;
        } else if (arg == "--codec") {
            ok = value("a codec name");
            // ok is tested first because v is empty when the value was absent, and the lookup
            // would then replace the "needs a codec name" message with a misleading one.
            if (ok && PayloadTypeOfCodec(v) < 0) {
                error = arg + " " + v + ": expected opus, pcmu, pcma, g722, orbian-hp or orbian-ulp";
                ok = false;
            }
            if (ok) s.sendPayloadType = PayloadTypeOfCodec(v);
        } else if (arg == "--bitrate") {
            ok = number(500, 512000, x);
            s.sendBitRate = static_cast<int>(std::lround(x));
        } else if (arg == "--model-dir") {
            ok = value("a folder");
            // The empty test has to come before v[0] is looked at. A relative folder is refused
            // here, before any engine is created.
            if (ok && (v.empty() || v[0] != '/')) {
                error = arg + " " + v + ": expected an absolute folder (the engines list its .bin files)";
                ok = false;
            }
            if (ok) s.modelFolder = v;
        } else if (arg == "--echo") {
            ok = value("GAIN_DB[:DELAY_MS]");
            if (ok) {
                const size_t colon = v.find(':');
                double db = 0, ms = 40;
                // Without a colon, substr(0, npos) takes the whole text and ms keeps its preset
                // 40. With a colon the delay must be there: "-20:" fails because ParseNumber
                // refuses empty text.
                ok = ParseNumber(v.substr(0, colon), -100, 0, db) &&
                     (colon == std::string::npos || ParseNumber(v.substr(colon + 1), 0, 1000, ms));
                if (!ok) {
                    error = arg + " " + v + ": expected GAIN_DB (-100..0) or GAIN_DB:DELAY_MS (0..1000)";
                } else {
                    // Converts decibels to an amplitude factor: "-20:120" gives 10^(-20/20) = 0.1
                    // and a delay of 120 ms. Even -100 dB stays above zero, which matters because
                    // a gain of 0 means no echo path at all.
                    s.echoGainA = static_cast<float>(std::pow(10.0, db / 20.0));
                    s.echoDelayMsA = static_cast<uint32_t>(std::lround(ms));
                }
            }
        } else if (arg == "--no-ec") {
            s.echoCancellerA = false;
        } else if (arg == "--send-nr") {
            s.sendNoiseRemoval = true;
        } else if (arg == "--rx-se") {
            s.receiveEnhancement = true;
        } else if (arg == "--seconds") {
            ok = number(0.1, 3600, s.seconds);
        } else if (arg == "--delay") {
            ok = number(0, 10000, s.aToB.delayMs);
            // One option describes both directions, so the value is copied to the way back; the
            // jitter, loss and reorder options do the same. SummaryJson relies on this when it
            // reports only the A-to-B settings.
            s.bToA.delayMs = s.aToB.delayMs;
        } else if (arg == "--jitter") {
            ok = number(0, 10000, s.aToB.jitterMs);
            s.bToA.jitterMs = s.aToB.jitterMs;
        } else if (arg == "--loss") {
            ok = number(0, 100, s.aToB.lossPercent);
            s.bToA.lossPercent = s.aToB.lossPercent;
        } else if (arg == "--reorder") {
            ok = number(0, 100, s.aToB.reorderPercent);
            s.bToA.reorderPercent = s.aToB.reorderPercent;
        } else if (arg == "--seed") {
            ok = number(0, 4294967295.0, x);
            // A double holds every 32-bit integer exactly, so no seed is altered on the way. A
            // fraction is cut off: 1.9 becomes 1.
            o.seed = static_cast<uint32_t>(x);
        } else if (arg == "--out-a") {
            ok = value("a file");
            s.speakerWavA = v;
        } else if (arg == "--out-b") {
            ok = value("a file");
            s.speakerWavB = v;
        } else if (arg == "--rate") {
            ok = number(8000, 96000, x);
            s.rateHz = static_cast<uint32_t>(x);
        } else if (arg == "--realtime") {
            s.realTime = true;
        } else if (arg == "--json") {
            ok = value("a file");
            o.jsonPath = v;
        } else if (arg == "--peer") {
            o.peer = true;
        } else if (arg == "--trace") {
            ok = number(-1, 4, x);
            o.traceLevel = static_cast<int>(x);
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else {
            error = "unknown option " + arg;
            ok = false;
        }
        // The single exit for failed options; each branch that clears ok has set error by then,
        // either itself or through the lambdas.
        if (!ok) return ParseResult::Error;
    }
    // Done after the loop so that --seed works in any position. The directions get different
    // seeds, 1 and 2 by default, so that their random draws are not seeded alike; the largest seed
    // wraps to 0 for the way back.
    s.aToB.seed = o.seed;
    s.bToA.seed = o.seed + 1;
    return ParseResult::Run;
}

// Needs the microphone samples in o.call.micA and the result of the finished run. Whatever cannot
// be measured keeps its flag false, and the reports then leave that part out.
QualitySummary MeasureQuality(const CallOptions& o, const CallResult& r) {
    QualitySummary q;
    const uint32_t rate = o.call.rateHz;
    // Without a known delay there is nothing to align, and a recording of one second or less has
    // nothing left after the first second that the measurement passes over.
    if (r.aToB.mouthToEarMs < 0 || r.speakerB.size() <= rate) return q;
    const std::vector<float> mic = Window(o.call.micA, rate);
    // Turns the reported milliseconds back into samples: 85 ms at 48000 Hz is 4080. Rounding
    // matters, as the product may land just below a whole number and truncation would then lose a
    // sample.
    const long lag = static_cast<long>(std::lround(r.aToB.mouthToEarMs * rate / 1000.0));
    // The lag is already found: search only around it.
    q.road = MeasureBands(mic, Window(r.speakerB, rate), rate, lag, rate);
    q.measured = true;
    // The comparison through libopus is made only at these two device rates; at another rate
    // --peer is accepted but peerMeasured stays false.
    if (o.peer && (rate == 48000 || rate == 16000)) {
        // Uses the same microphone window as the call's own measurement, so the two sets of
        // correlations can be compared. The lag given is rate / 20, which is 50 ms: 2400 samples
        // at 48000 Hz.
        q.peer = MeasureBands(mic, OpusAlone(mic, rate), rate, rate / 20, rate);
        q.peerMeasured = true;
    }
    return q;
}

void PrintSummary(FILE* out, const CallOptions& o, const CallResult& r, const QualitySummary& q) {
    PrintDirection(out, "A -> B", r.aToB);
    PrintDirection(out, "B -> A", r.bToA);
    if (q.measured) PrintBands(out, "A's signal at B", q.road);
    if (q.peerMeasured) PrintBands(out, "A's signal through libopus alone", q.peer);
    // The run fills in the per-frame times only when it steps the devices itself, so a real-time
    // call would show zeros here. A single encoder figure is enough because the run splits the
    // total evenly between both engines.
    if (!o.call.realTime) {
        std::fprintf(out,
                     "processing per 10 ms frame: A capture %.0f us, render %.0f us; B capture %.0f us, render %.0f "
                     "us; encoder threads %.0f us each\n",
                     r.captureUsPerFrameA, r.renderUsPerFrameA, r.captureUsPerFrameB, r.renderUsPerFrameB,
                     r.encodeUsPerFrameA);
    }
    if (o.call.sendNoiseRemoval || o.call.receiveEnhancement)
        std::fprintf(out,
                     "denoise session per 10 ms of audio: send noise removal %.0f us (%llu x 10 ms), receive "
                     "enhancement %.0f us (%llu x 10 ms)\n",
                     r.sendNrUsPer10ms, static_cast<unsigned long long>(r.sendNrUnits), r.rxSeUsPer10ms,
                     static_cast<unsigned long long>(r.rxSeUnits));
}

// Builds the report for failed calls too: ok is false, error gives the reason, and figures that
// were not reached are null or keep their defaults.
std::string SummaryJson(const CallOptions& o, const CallResult& r, const QualitySummary& q, bool ok) {
    const CallSettings& s = o.call;
    nlohmann::json j;
    j["ok"] = ok;
    if (!ok) j["error"] = r.error;
    // A bit rate of 0 means the engine's own default and is written as null. The echo gain goes
    // back from amplitude to decibels, 0.1 giving -20, and is null without an echo path because
    // the logarithm of 0 is not finite.
    j["settings"] = {{"seconds", s.seconds},
                     {"rate_hz", s.rateHz},
                     {"codec", CodecName(s.sendPayloadType)},
                     {"bitrate", s.sendBitRate > 0 ? nlohmann::json(s.sendBitRate) : nlohmann::json()},
                     {"clock", s.realTime ? "real-time" : "stepped"},
                     {"network",
                      {{"delay_ms", s.aToB.delayMs},
                       {"jitter_ms", s.aToB.jitterMs},
                       {"loss_percent", s.aToB.lossPercent},
                       {"reorder_percent", s.aToB.reorderPercent},
                       {"seed", o.seed}}},
                     {"echo_a",
                      {{"gain_db", s.echoGainA > 0 ? nlohmann::json(20.0 * std::log10(s.echoGainA)) : nlohmann::json()},
                       {"delay_ms", s.echoDelayMsA},
                       {"canceller", s.echoCancellerA}}}};
    j["a_to_b"] = DirectionJson(r.aToB);
    j["b_to_a"] = DirectionJson(r.bToA);
    // Must follow the assignment of a_to_b above, which replaces the whole object and would drop
    // the bands.
    if (q.measured) j["a_to_b"]["bands"] = BandsJson(q.road, s.rateHz);
    if (q.peerMeasured) j["peer_libopus"] = BandsJson(q.peer, s.rateHz);
    j["processing_us_per_frame"] = {{"capture_a", r.captureUsPerFrameA}, {"render_a", r.renderUsPerFrameA},
                                    {"capture_b", r.captureUsPerFrameB}, {"render_b", r.renderUsPerFrameB},
                                    {"encode_each", r.encodeUsPerFrameA}};
    j["denoise_session"] = {{"send_noise_removal", s.sendNoiseRemoval},
                            {"receive_enhancement", s.receiveEnhancement},
                            {"send_us_per_10ms", r.sendNrUsPer10ms},
                            {"send_10ms_units", r.sendNrUnits},
                            {"receive_us_per_10ms", r.rxSeUsPer10ms},
                            {"receive_10ms_units", r.rxSeUnits}};
    j["steps"] = r.steps;
    return j.dump(2) + "\n";
}

// Replaces an existing file. error may be null when the caller does not need the reason.
bool WriteSummaryJson(const std::string& path, const std::string& json, std::string* error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f) f << json;
    // Closing before the test flushes the buffered text, so a disk that fills up at the last
    // moment is noticed as well. A failed open also ends up in the same check, since closing a
    // file that is not open sets the stream's fail state.
    f.close();
    if (!f) {
        if (error != nullptr) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace qixcall
