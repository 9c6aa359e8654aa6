// Loading a complete model file (all six buffers, about 24 MB, from the page
// cache) beside a plain fread of the same file into one buffer; and a repeat
// load of a file already loaded (every chunk skipped). The ratio that
// matters: load / plain read, at or below 1.5 (ours/peer time, below 1 is
// faster).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "tn_model_writer.h"

namespace {

struct File {
    std::string dir, path;
    size_t bytes = 0;
    File() {
        std::string t = (std::filesystem::temp_directory_path() / "tnmodel-bench-XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        dir = buf.data();
        path = dir + "/full.tnm";
        tnmodel::FileBuilder f;
        for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
            std::vector<unsigned char> image(codec_tensor_table.models[m].size);
            tnmodel::FillModel(static_cast<codec_model_index>(m), {tnmodel::Fill::kConsistentVq, 0.0f, 1}, image.data());
            tnmodel::AddModelChunk(f, static_cast<codec_model_index>(m), image.data());
        }
        const std::vector<unsigned char> b = f.Bytes();
        bytes = b.size();
        if (!tnmodel::WriteBytes(path, b)) std::abort();
    }
    ~File() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const File& TheFile() {
    static File f;
    return f;
}

void BM_LoadCompleteFile(benchmark::State& state) {
    const File& f = TheFile();
    for (auto _ : state) {
        // Forced: every chunk is read again (its buffer zeroed, then filled).
        const int r = Tessarine_Load_Model_File(f.path.c_str(), 0, 0, 1);
        if (r & 0x8000) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}
BENCHMARK(BM_LoadCompleteFile)->Unit(benchmark::kMillisecond);

void BM_PlainFread(benchmark::State& state) {
    const File& f = TheFile();
    static std::vector<unsigned char> into(f.bytes);
    for (auto _ : state) {
        std::FILE* s = std::fopen(f.path.c_str(), "rb");
        const size_t n = std::fread(into.data(), 1, into.size(), s);
        std::fclose(s);
        if (n != f.bytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(into.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond);

void BM_RepeatLoadAlreadyLoaded(benchmark::State& state) {
    const File& f = TheFile();
    Tessarine_Load_Model_File(f.path.c_str(), 0, 0, 1);
    for (auto _ : state) {
        const int r = Tessarine_Load_Model_File(f.path.c_str(), 0, 0, 0);
        if (r != 0x100) state.SkipWithError("expected every chunk skipped");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RepeatLoadAlreadyLoaded)->Unit(benchmark::kMicrosecond);

}  // namespace
