// What a trace line that passes the mask costs the thread that traces it.
// The line is built in a 1024-byte buffer and queued to the trace writer,
// which hands it to a sink that drops it; the calling thread never touches
// the sink. For scale, BM_TraceLineWrittenToStdio builds the same line and
// writes it on the calling thread through an unbuffered stdio stream (to
// /dev/null), as a standard-error sink called directly would: one write per
// line, and a terminal or a full pipe behind it would make that wait too. Ratio BM_TraceLineQueued / BM_TraceLineWrittenToStdio
// time: below 1 means queuing is cheaper for the caller than writing.
// "dropped" is the share of lines the full ring refused (the writer fell behind).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "foundation/AeTrace.h"
#include "moru/MrTrace.h"

namespace {

class DropSink : public IMrTraceSink {
public:
    void OnTrace(int, const char*, const char* text, int) override { benchmark::DoNotOptimize(text); }
};

struct MaskScope {
    explicit MaskScope(int mask) : m_old(get_external_trace_mask()) { set_external_trace_mask(mask); }
    ~MaskScope() { set_external_trace_mask(m_old); }
    int m_old;
};

DropSink g_dropSink;

// One sink and mask for all threads of a run; thread 0 sets them up.
void Setup(const benchmark::State& state, IMrTraceSink** previous, int* previousMask) {
    if (state.thread_index() != 0) return;
    *previous = mr_set_trace_sink(&g_dropSink);
    *previousMask = get_external_trace_mask();
    set_external_trace_mask(4);
}

void Teardown(benchmark::State& state, uint64_t droppedBefore, IMrTraceSink* previous, int previousMask) {
    if (state.thread_index() != 0) return;
    mr_trace_flush();
    const double lines = static_cast<double>(state.iterations()) * state.threads();
    state.counters["dropped"] = lines > 0 ? static_cast<double>(mr_trace_dropped_count() - droppedBefore) / lines : 0;
    set_external_trace_mask(previousMask);
    mr_set_trace_sink(previous);
}

void BM_TraceLineQueued(benchmark::State& state) {
    static IMrTraceSink* s_previous = nullptr;
    static int s_mask = 0;
    static uint64_t s_dropped = 0;
    Setup(state, &s_previous, &s_mask);
    if (state.thread_index() == 0) s_dropped = mr_trace_dropped_count();
    int seq = 0;
    float level = 0.25f;
    for (auto _ : state) {
        QIXAE_TRACE(4, "[Audio]" << "CBench::OnPacket, seq=" << seq << ", level=" << level << ", ptr=" << &seq);
        benchmark::DoNotOptimize(++seq);
    }
    Teardown(state, s_dropped, s_previous, s_mask);
}
BENCHMARK(BM_TraceLineQueued)->Threads(1)->Threads(4)->UseRealTime();

// The queuing step alone: a line already built.
void BM_TraceTextQueued(benchmark::State& state) {
    static IMrTraceSink* s_previous = nullptr;
    static int s_mask = 0;
    static uint64_t s_dropped = 0;
    Setup(state, &s_previous, &s_mask);
    if (state.thread_index() == 0) s_dropped = mr_trace_dropped_count();
    const char text[] = "[Audio] CBench::OnPacket, seq=12345, level=0.25, ptr=7ffd1234abcd";
    for (auto _ : state) util_adapter_trace(4, "AudioEngine", text, static_cast<int>(sizeof text - 1));
    Teardown(state, s_dropped, s_previous, s_mask);
}
BENCHMARK(BM_TraceTextQueued)->Threads(1)->Threads(4)->UseRealTime();

void BM_TraceLineWrittenToStdio(benchmark::State& state) {
    FILE* out = std::fopen("/dev/null", "w");
    if (!out) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    std::setvbuf(out, nullptr, _IONBF, 0);  // as standard error is
    MaskScope mask(4);
    int seq = 0;
    float level = 0.25f;
    for (auto _ : state) {
        char buf[QIXAE_TRACE_BUFFER];
        CMrTextFormator f(buf, sizeof buf);
        f << "[Audio]" << "CBench::OnPacket, seq=" << seq << ", level=" << level << ", ptr=" << &seq;
        std::fprintf(out, "%s [%d] %s: %.*s\n", "2026-01-01 00:00:00.000", 4, "AudioEngine", f.tell(), buf);
        benchmark::DoNotOptimize(++seq);
    }
    std::fclose(out);
}
BENCHMARK(BM_TraceLineWrittenToStdio);

}  // namespace
