// qixcall: a call between two engines on the simulated platform. See
// README.md or run `qixcall --help`.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "CallInput.h"
#include "CallOptions.h"
#include "CallRunner.h"
#include "moru/MrTrace.h"
#include "speechcodec/api/codec_registration.h"

namespace {

// A's or B's microphone: the file when one is given, else the named signal.
// 0 when done, else the tool's exit status.
int LoadMicrophone(const char* who, const std::string& file, const std::string& signal, uint32_t rate, double seconds,
                   std::vector<float>& mic) {
    std::string why;
    if (!file.empty()) {
        // Only what the call plays is read.
        if (qixcall::LoadInputForDevice(file, rate, mic, &why, seconds)) return 0;
        std::fprintf(stderr, "qixcall: cannot read %s input: %s\n", who, why.c_str());
        return 1;
    }
    mic = qixcall::MakeTestSignal(signal, rate, seconds);
    if (mic.empty() && signal != "silence") {
        std::fprintf(stderr, "qixcall: unknown signal %s (known: %s)\n", signal.c_str(), qixcall::TestSignalNames());
        return 2;
    }
    return 0;
}

}  // namespace

static int Run(int argc, char** argv) {
    qixcall::CallOptions o;
    std::string why;
    switch (qixcall::ParseCallOptions(argc, argv, o, why)) {
        case qixcall::ParseResult::Help:
            qixcall::PrintUsage(stdout);
            return 0;
        case qixcall::ParseResult::Error:
            std::fprintf(stderr, "qixcall: %s (see --help)\n", why.c_str());
            return 2;
        case qixcall::ParseResult::Run:
            break;
    }
    // Silent by default: level 0 also carries the function tracers' lines.
    set_external_trace_mask(o.traceLevel);
    qixcall::CallSettings& s = o.call;
    // The speech codec's entry points reach the codec library (idempotent;
    // engine start-up does it too). A codec the build cannot make stops the
    // tool before any engine starts.
    codec_register_with_codec_library();
    std::string missing;
    if (!qixcall::SendCodecAvailable(s.sendPayloadType, missing)) {
        std::fprintf(stderr, "qixcall: --codec %s: %s\n", qixcall::CodecName(s.sendPayloadType), missing.c_str());
        return 1;
    }
    // The neural codec's models, file by file, before the engines meet them:
    // a folder that cannot give them is named with the reason.
    if (s.sendPayloadType == 105 || s.sendPayloadType == 106) {
        const std::string folder = s.modelFolder.empty() ? qixcall::DefaultModelFolder() : s.modelFolder;
        if (!qixcall::CheckModelFolder(folder, missing)) {
            std::fprintf(stderr, "qixcall: --codec %s: %s\n", qixcall::CodecName(s.sendPayloadType), missing.c_str());
            return 1;
        }
    }
    if (int rc = LoadMicrophone("A's", o.inA, o.signalA, s.rateHz, s.seconds, s.micA)) return rc;
    if (o.inB.empty() && o.signalB == "silence") {
        s.micB.clear();
    } else if (int rc = LoadMicrophone("B's", o.inB, o.signalB, s.rateHz, s.seconds, s.micB)) {
        return rc;
    }

    const bool tty = isatty(STDOUT_FILENO) != 0;
    if (!o.quiet) {
        s.progress = [tty](const qixcall::CallProgress& p) {
            std::printf("%s%5.1f s  A->B %llu sent, %llu arrived   B->A %llu sent, %llu arrived%s", tty ? "\r" : "",
                        p.seconds, static_cast<unsigned long long>(p.packetsAtoB),
                        static_cast<unsigned long long>(p.receivedB), static_cast<unsigned long long>(p.packetsBtoA),
                        static_cast<unsigned long long>(p.receivedA), tty ? "" : "\n");
            std::fflush(stdout);
        };
    }
    std::printf("qixcall: %.1f s call, %s, %s clock, %u Hz, network %.0f ms delay, %.0f ms jitter, %.1f %% loss, "
                "%.1f %% reordering\n",
                s.seconds, qixcall::CodecName(s.sendPayloadType), s.realTime ? "real-time" : "stepped", s.rateHz,
                s.aToB.delayMs, s.aToB.jitterMs, s.aToB.lossPercent, s.aToB.reorderPercent);
    qixcall::CallResult r;
    const bool ok = qixcall::RunCall(s, r);
    if (!o.quiet && tty) std::printf("\n");
    const qixcall::QualitySummary q = qixcall::MeasureQuality(o, r);
    qixcall::PrintSummary(stdout, o, r, q);
    int status = 0;
    if (!o.jsonPath.empty() && !qixcall::WriteSummaryJson(o.jsonPath, qixcall::SummaryJson(o, r, q, ok), &why)) {
        std::fprintf(stderr, "qixcall: %s\n", why.c_str());
        status = 1;
    }
    if (!ok) {
        std::fprintf(stderr, "qixcall: the call failed: %s\n", r.error.c_str());
        return 1;
    }
    if (!s.speakerWavA.empty()) std::printf("wrote %s and %s\n", s.speakerWavA.c_str(), s.speakerWavB.c_str());
    if (!o.jsonPath.empty() && status == 0) std::printf("wrote %s\n", o.jsonPath.c_str());
    return status;
}

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "qixcall: out of memory (a shorter --seconds or a lower --rate needs less)\n");
        // The engines may still run on their own threads: leave without the
        // destructors they could race with.
        std::_Exit(1);
    } catch (const std::exception& e) {
        // A thread or another resource the call could not have.
        std::fflush(stdout);
        std::fprintf(stderr, "qixcall: %s\n", e.what());
        std::_Exit(1);
    }
}
