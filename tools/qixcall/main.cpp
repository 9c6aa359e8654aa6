// qixcall: a call between two engines on the simulated platform. See
// README.md or run `qixcall --help`.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CallInput.h"
#include "CallRunner.h"
#include "moru/MrTrace.h"

namespace {

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: qixcall [options]\n"
                 "A call between two engines, A and B, on the simulated platform. A's microphone\n"
                 "plays a WAV file or a built-in signal; the packets cross a simulated network to B\n"
                 "and back; each speaker is written to a WAV file.\n\n"
                 "  --in FILE          A's microphone: a WAV file (PCM 16 or float 32, any common rate\n"
                 "                     and channel count; mixed to mono and converted to --rate)\n"
                 "  --signal NAME      A's microphone: a built-in signal (%s; default voice)\n"
                 "  --b-in FILE        B's microphone: a WAV file (default: silence)\n"
                 "  --b-signal NAME    B's microphone: a built-in signal\n"
                 "  --seconds S        call length in seconds (0.1..3600, default 10)\n"
                 "  --delay MS         one-way network delay in ms (default 40)\n"
                 "  --jitter MS        extra delay, uniform 0..MS, in ms (default 0)\n"
                 "  --loss PCT         packet loss in %% (default 0)\n"
                 "  --reorder PCT      packets held back behind their successor, %% (default 0)\n"
                 "  --seed N           seed of the network's random draws (default 1)\n"
                 "  --out-a FILE       A's speaker (default qixcall-a.wav)\n"
                 "  --out-b FILE       B's speaker (default qixcall-b.wav)\n"
                 "  --rate HZ          device rate (default 48000)\n"
                 "  --realtime         run the devices on their own clocks (the call takes its length)\n"
                 "  --quiet            no progress lines\n"
                 "  --trace LEVEL      engine trace lines to standard error up to LEVEL\n"
                 "                     (-1 none (default), 0 errors, 1 warnings, 2 information .. 4)\n"
                 "  --help             this text\n",
                 qixcall::TestSignalNames());
}

bool ParseNumber(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

void PrintDirection(const char* name, const qixcall::DirectionSummary& d) {
    const double lossPct = d.network.sent ? 100.0 * d.network.lost / d.network.sent : 0.0;
    std::printf("%s: sent %llu, lost %llu (%.1f %%), reordered %llu, delivered %llu\n", name,
                static_cast<unsigned long long>(d.network.sent), static_cast<unsigned long long>(d.network.lost),
                lossPct, static_cast<unsigned long long>(d.network.reordered),
                static_cast<unsigned long long>(d.network.delivered));
    std::printf("  receiver:");
    if (d.jitterBufferDelayMs >= 0) std::printf(" jitter-buffer delay %.0f ms,", d.jitterBufferDelayMs);
    else std::printf(" jitter-buffer delay n/a,");
    if (d.lossRatePercent >= 0) std::printf(" loss %.1f %%,", d.lossRatePercent);
    if (d.concealedPackets >= 0) {
        std::printf(" %lld missing: %lld rebuilt from FEC, %lld concealed (%lld ms),",
                    static_cast<long long>(d.lostPackets),
                    static_cast<long long>(std::max<int64_t>(0, d.lostPackets - d.concealedPackets)),
                    static_cast<long long>(d.concealedPackets), static_cast<long long>(d.concealedMs));
    } else {
        std::printf(" concealment n/a,");
    }
    if (d.mos >= 0) std::printf(" E-model MOS %.2f\n", d.mos);
    else std::printf(" E-model MOS n/a\n");
}

}  // namespace

int main(int argc, char** argv) {
    qixcall::CallSettings s;
    std::string inA, inB, signalA = "voice", signalB = "silence";
    s.speakerWavA = "qixcall-a.wav";
    s.speakerWavB = "qixcall-b.wav";
    bool quiet = false;
    double seed = 1;
    // Silent by default: level 0 also carries the function tracers' lines.
    double traceLevel = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qixcall: %s needs %s (see --help)\n", arg.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](double lo, double hi, double& out) {
            const char* v = value("a number");
            if (!ParseNumber(v, lo, hi, out)) {
                std::fprintf(stderr, "qixcall: %s %s: expected a number in %g..%g\n", arg.c_str(), v, lo, hi);
                std::exit(2);
            }
        };
        double rate = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--in") {
            inA = value("a file");
        } else if (arg == "--signal") {
            signalA = value("a name");
        } else if (arg == "--b-in") {
            inB = value("a file");
        } else if (arg == "--b-signal") {
            signalB = value("a name");
        } else if (arg == "--seconds") {
            number(0.1, 3600, s.seconds);
        } else if (arg == "--delay") {
            number(0, 10000, s.aToB.delayMs);
            s.bToA.delayMs = s.aToB.delayMs;
        } else if (arg == "--jitter") {
            number(0, 10000, s.aToB.jitterMs);
            s.bToA.jitterMs = s.aToB.jitterMs;
        } else if (arg == "--loss") {
            number(0, 100, s.aToB.lossPercent);
            s.bToA.lossPercent = s.aToB.lossPercent;
        } else if (arg == "--reorder") {
            number(0, 100, s.aToB.reorderPercent);
            s.bToA.reorderPercent = s.aToB.reorderPercent;
        } else if (arg == "--seed") {
            number(0, 4294967295.0, seed);
        } else if (arg == "--out-a") {
            s.speakerWavA = value("a file");
        } else if (arg == "--out-b") {
            s.speakerWavB = value("a file");
        } else if (arg == "--rate") {
            number(8000, 96000, rate);
            s.rateHz = static_cast<uint32_t>(rate);
        } else if (arg == "--realtime") {
            s.realTime = true;
        } else if (arg == "--trace") {
            number(-1, 4, traceLevel);
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "qixcall: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    set_external_trace_mask(static_cast<int>(traceLevel));
    s.aToB.seed = static_cast<uint32_t>(seed);
    s.bToA.seed = static_cast<uint32_t>(seed) + 1;

    std::string why;
    if (!inA.empty()) {
        if (!qixcall::LoadWavForDevice(inA, s.rateHz, s.micA, &why)) {
            std::fprintf(stderr, "qixcall: cannot read A's input: %s\n", why.c_str());
            return 1;
        }
    } else {
        s.micA = qixcall::MakeTestSignal(signalA, s.rateHz, s.seconds);
        if (s.micA.empty() && signalA != "silence") {
            std::fprintf(stderr, "qixcall: unknown signal %s (known: %s)\n", signalA.c_str(), qixcall::TestSignalNames());
            return 2;
        }
    }
    if (!inB.empty()) {
        if (!qixcall::LoadWavForDevice(inB, s.rateHz, s.micB, &why)) {
            std::fprintf(stderr, "qixcall: cannot read B's input: %s\n", why.c_str());
            return 1;
        }
    } else if (signalB != "silence") {
        s.micB = qixcall::MakeTestSignal(signalB, s.rateHz, s.seconds);
        if (s.micB.empty()) {
            std::fprintf(stderr, "qixcall: unknown signal %s (known: %s)\n", signalB.c_str(), qixcall::TestSignalNames());
            return 2;
        }
    }

    const bool tty = isatty(STDOUT_FILENO) != 0;
    if (!quiet) {
        s.progress = [tty](const qixcall::CallProgress& p) {
            std::printf("%s%5.1f s  A->B %llu sent, %llu arrived   B->A %llu sent, %llu arrived%s", tty ? "\r" : "",
                        p.seconds, static_cast<unsigned long long>(p.packetsAtoB),
                        static_cast<unsigned long long>(p.receivedB), static_cast<unsigned long long>(p.packetsBtoA),
                        static_cast<unsigned long long>(p.receivedA), tty ? "" : "\n");
            std::fflush(stdout);
        };
    }
    std::printf("qixcall: %.1f s call, %s clock, %u Hz, network %.0f ms delay, %.0f ms jitter, %.1f %% loss, %.1f %% "
                "reordering\n",
                s.seconds, s.realTime ? "real-time" : "stepped", s.rateHz, s.aToB.delayMs, s.aToB.jitterMs,
                s.aToB.lossPercent, s.aToB.reorderPercent);
    qixcall::CallResult r;
    const bool ok = qixcall::RunCall(s, r);
    if (!quiet && tty) std::printf("\n");
    PrintDirection("A -> B", r.aToB);
    PrintDirection("B -> A", r.bToA);
    if (!s.micA.empty() && !r.speakerB.empty()) {
        const qixcall::Alignment al = qixcall::Align(s.micA, r.speakerB, static_cast<long>(s.rateHz), s.rateHz);
        std::printf("A's signal at B: delay %.1f ms, correlation %.3f\n", 1000.0 * al.lag / s.rateHz, al.correlation);
    }
    if (!s.realTime) {
        std::printf("processing per 10 ms frame: A capture %.0f us, render %.0f us; B capture %.0f us, render %.0f us; "
                    "encoder threads %.0f us each\n",
                    r.captureUsPerFrameA, r.renderUsPerFrameA, r.captureUsPerFrameB, r.renderUsPerFrameB,
                    r.encodeUsPerFrameA);
    }
    if (!ok) {
        std::fprintf(stderr, "qixcall: the call failed: %s\n", r.error.c_str());
        return 1;
    }
    if (!s.speakerWavA.empty()) std::printf("wrote %s and %s\n", s.speakerWavA.c_str(), s.speakerWavB.c_str());
    return 0;
}
