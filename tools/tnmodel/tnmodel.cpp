// tnmodel: writes, lists and checks the codec's model files.
//
//   tnmodel write <out> [--fill zero|constant=<x>|random|vq] [--seed <n>]
//                       [--construction envelope]
//                       [--models enc,vqc,dec,vqd,lvl,dn] [--skip <tensor>]...
//   tnmodel dump <file>      chunks, records, coverage of the registry
//   tnmodel verify <file>    exit 0 well formed and complete, 1 not, 2 unreadable
//
// --fill vq (the default): seeded random networks scaled by fan-in and
// consistent VQ codebooks. --construction writes a named design in place of
// the fill (tn_constructions.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tn_constructions.h"
#include "tn_model_writer.h"

namespace {

// Returns the exit code 2 itself, so a caller can print the help and leave with one return
// statement. A file that can't be read or written gives the same code.
int Usage() {
    std::fprintf(stderr,
                 "usage: tnmodel write <out> [--fill zero|constant=<x>|random|vq] [--seed <n>]\n"
                 "                           [--construction envelope]\n"
                 "                           [--models enc,vqc,dec,vqd,lvl,dn] [--skip <tensor>]...\n"
                 "       tnmodel dump <file>\n"
                 "       tnmodel verify <file>\n");
    return 2;
}

// Indexed by codec_model_index, so the order here must follow that enum: a swapped pair would make
// --models select the wrong network.
const char* const kShort[CODEC_MODEL_COUNT] = {"enc", "vqc", "dec", "vqd", "lvl", "dn"};

// Parses all options first, then builds the chunks in memory and touches the output path last, so
// a rejected option leaves an existing file as it was.
int Write(int argc, char** argv) {
    if (argc < 3) return Usage();
    tnmodel::FillSpec fill_spec{tnmodel::Fill::kConsistentVq, 0.0f, 1};
    bool use[CODEC_MODEL_COUNT] = {true, true, true, true, true, true};
    std::vector<uint16_t> skip;
    const tnmodel::Construction* construction = nullptr;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails this test in each branch below and ends
        // in the usage text.
        const bool has = i + 1 < argc;
        if (a == "--fill" && has) {
            const std::string f = argv[++i];
            if (f == "zero") fill_spec.policy = tnmodel::Fill::kZero;
            else if (f == "random") fill_spec.policy = tnmodel::Fill::kRandom;
            else if (f == "vq") fill_spec.policy = tnmodel::Fill::kConsistentVq;
            else if (f.rfind("constant=", 0) == 0) {
                // The prefix "constant=" is nine characters long, hence the + 9 below:
                // "constant=0.5" parses "0.5".
                fill_spec.policy = tnmodel::Fill::kConstant;
                fill_spec.constant = std::strtof(f.c_str() + 9, nullptr);
            } else return Usage();
        } else if (a == "--construction" && has) {
            construction = tnmodel::FindConstruction(argv[++i]);
            if (!construction) {
                std::fprintf(stderr, "tnmodel: no construction %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--seed" && has) {
            // Base 0 lets the prefix choose the radix: 0x10 seeds with 16, 010 with 8.
            fill_spec.seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--models" && has) {
            // Commas on both sides make only whole names match: "enc,dn" becomes ",enc,dn,", which
            // contains ",dn," but not ",dec,". Every flag is reassigned, so a later --models
            // replaces an earlier one.
            const std::string list = std::string(",") + argv[++i] + ",";
            for (int m = 0; m < CODEC_MODEL_COUNT; ++m)
                use[m] = list.find(std::string(",") + kShort[m] + ",") != std::string::npos;
        } else if (a == "--skip" && has) {
            const std::string name = argv[++i];
            int found = -1;
            for (int t = 0; t < CODEC_TENSOR_COUNT; ++t)
                if (name == codec_tensor_table.tensors[t].name) found = t;
            if (found < 0) {
                std::fprintf(stderr, "tnmodel: no tensor %s\n", name.c_str());
                return 2;
            }
            // Repeated --skip options add up. The value is an index into the whole registry, not
            // one relative to its model.
            skip.push_back(static_cast<uint16_t>(found));
        } else {
            return Usage();
        }
    }
    tnmodel::FileBuilder file;
    // Chunks follow the enum's order, whatever order --models listed them in.
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m) {
        if (!use[m]) continue;
        const auto model = static_cast<codec_model_index>(m);
        std::vector<unsigned char> image(codec_tensor_table.models[m].size);
        // A construction wins over --fill and --seed, wherever they stand on the command line.
        if (construction) construction->fill(model, image.data());
        else tnmodel::FillModel(model, fill_spec, image.data());
        tnmodel::AddModelChunk(file, model, image.data(), skip);
    }
    if (!tnmodel::WriteBytes(argv[2], file.Bytes())) {
        std::fprintf(stderr, "tnmodel: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "write") return Write(argc, argv);
    // dump and verify take exactly one path and no options.
    if ((cmd != "dump" && cmd != "verify") || argc != 3) return Usage();
    std::vector<unsigned char> bytes;
    if (!tnmodel::ReadBytes(argv[2], &bytes)) {
        std::fprintf(stderr, "tnmodel: cannot read %s\n", argv[2]);
        return 2;
    }
    // A malformed file is reported through info.error, so dump still prints its listing before
    // returning 1.
    const tnmodel::FileInfo info = tnmodel::Parse(bytes);
    if (cmd == "dump") {
        std::fputs(tnmodel::Dump(info).c_str(), stdout);
        return info.error.empty() ? 0 : 1;
    }
    // A file written with --skip or with fewer than six models is reported here as incomplete,
    // even when well formed.
    const std::string problems = tnmodel::VerifyProblems(info);
    if (problems.empty()) {
        std::puts("ok: well formed, every tensor of the six models written");
        return 0;
    }
    std::fputs(problems.c_str(), stdout);
    // fputs adds no newline, unlike puts. back() is valid because the empty case has already
    // returned.
    if (problems.back() != '\n') std::fputc('\n', stdout);
    return 1;
}
