// libFuzzer entry for the diagnostics module's outside inputs (WAV files,
// RTP packet fields); see DiagnosticsFuzzBody.h.
#include <cstdio>
#include <cstdlib>

#include "DiagnosticsFuzzBody.h"
#include "moru/MrTrace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Trace lines would only slow the run; the formatting has its own tests.
    static const bool quiet = (set_external_trace_mask(-1), true);
    (void)quiet;
    if (!diag_fuzz::FuzzOne(data, size).loopKeptServing) {
        std::fprintf(stderr, "looping WAV reader handed out an empty block\n");
        std::abort();
    }
    return 0;
}
