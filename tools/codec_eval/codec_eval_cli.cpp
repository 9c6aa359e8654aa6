/*
 * Runs clips through the neural codec, and on request through peer codecs, and prints quality
 * measures for each clip and as means for each codec. CodecEvalMain holds the whole flow: it
 * parses, reads the clips, loads the model, and then either writes embeddings or codes, aligns,
 * measures and prints. A Row carries each result from Measure to the table and the means. Two
 * modes leave early and need no --model: --call passes all arguments on to CallEvalMain, and
 * --g722-decode turns one stream into a WAV file. The floor is tested on the neural codec's means
 * alone and decides between exit codes 0 and 1.
 */
#include "codec_eval_cli.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_eval_call.h"
#include "codec_eval_metrics.h"
#include "codec_eval_runs.h"
#include "coreaudio/SimWavFile.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "tn_speech_model.h"

namespace codeceval {
namespace {

int Usage(std::FILE* err) {
    std::fputs(
        "usage: codec_eval --model <file> [--delay <samples>] [--levels <1..6>] [--portable] [--handles] [--peers]\n"
        "                  [--out <dir>] [--floor segsnr=<dB>,stoi=<score>] <clip.wav|clip.g722>...\n"
        "       codec_eval --embed --model <file> <clip>... > embeddings.f32\n"
        "       codec_eval --g722-decode <in.g722> <out.wav>\n"
        "       codec_eval --call [--call-codecs <name,...>] [--loss <pct,...>] [--seed <n>] [--model-dir <dir>]\n"
        "                  <clip>...\n",
        err);
    return 2;
}

// One clip through one codec. A measure may be NaN, such as segsnr when less than one 10 ms frame
// is left to compare; the means pass over such values.
struct Row {
    std::string clip, codec;
    double snr, segsnr, env, stoi;
    int32_t lag;
};

// Takes both signals by value because Align cuts them in place, while the caller still needs the
// full clip for the next codec and the full output for --out. Dropping lag samples from the front
// of y means that the last lag samples of an equally long clip go unscored.
Row Measure(const std::string& clip, const std::string& codec, std::vector<float> x, std::vector<float> y, int32_t lag) {
    Align(x, y, lag);
    return {clip, codec, Snr(x, y), SegmentalSnr(x, y, 16000), BandEnvelopeCorrelation(x, y, 16000), Stoi(x, y, 16000), lag};
}

bool WriteWav(const std::string& path, const std::vector<float>& x) {
    qixsim::WavFileWriter w;
    if (!w.Open(path, 16000, 1, qixsim::WavSampleFormat::Pcm16)) return false;
    w.Write(x.data(), x.size());
    w.Close();
    return true;
}

// "in/a.wav" gives "a.wav"; a path without a slash comes back whole.
std::string Base(const std::string& path) {
    const size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

}  // namespace

int CodecEvalMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::string model, outdir, floor_spec;
    int32_t delay = tnmodel::SpeechDelaySamples(tnmodel::SpeechAnalysis::kLapped);
    int levels = 6;
    bool peers = false, portable = false, embed = false, handles = false;
    std::vector<std::string> clips;
    // This pass comes first because --call may stand after options such as --call-codecs or
    // --loss, which the loop below does not know and would answer with the usage text.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--call") == 0) return CallEvalMain(argc, argv, out, err);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        if (a == "--g722-decode") {
            // Acts as soon as it is met: the next two arguments are the input and the output, and
            // whatever follows them is not looked at.
            if (i + 2 >= argc) return Usage(err);
            std::vector<float> pcm;
            std::string why;
            if (!ReadClip(argv[i + 1], &pcm, &why)) {
                std::fprintf(err, "codec_eval: %s\n", why.c_str());
                return 2;
            }
            if (!WriteWav(argv[i + 2], pcm)) {
                std::fprintf(err, "codec_eval: cannot write %s\n", argv[i + 2]);
                return 2;
            }
            return 0;
        }
        if (a == "--model" && has) model = argv[++i];
        else if (a == "--delay" && has) delay = int32_t(std::atoi(argv[++i]));
        else if (a == "--levels" && has) levels = std::atoi(argv[++i]);
        else if (a == "--out" && has) outdir = argv[++i];
        else if (a == "--floor" && has) floor_spec = argv[++i];
        else if (a == "--peers") peers = true;
        else if (a == "--portable") portable = true;
        else if (a == "--embed") embed = true;
        else if (a == "--handles") handles = true;
        else if (!a.empty() && a[0] == '-') return Usage(err);
        else clips.push_back(a);
    }
    // The upper limit of 6 matches the six indices that stand for a frame. The --embed mode goes
    // through this check too, so it also needs a model and at least one clip.
    if (model.empty() || clips.empty() || levels < 1 || levels > 6 || delay < 0) return Usage(err);
    // Defaults so low that no finite mean falls below them when --floor is not given.
    double floor_segsnr = -1e9, floor_stoi = -1e9;
    if (!floor_spec.empty()) {
        // Both numbers have to be there, in this order; sscanf returns how many it stored.
        if (std::sscanf(floor_spec.c_str(), "segsnr=%lf,stoi=%lf", &floor_segsnr, &floor_stoi) != 2) return Usage(err);
    }
    // Every clip is read before anything runs: a bad one stops the run whole.
    std::vector<std::vector<float>> audio(clips.size());
    for (size_t c = 0; c < clips.size(); ++c) {
        std::string why;
        if (!ReadClip(clips[c], &audio[c], &why)) {
            std::fprintf(err, "codec_eval: cannot read clip %s\n", why.c_str());
            return 2;
        }
    }
    std::string why;
    if (!LoadNeuralModel(model, &why)) {
        std::fprintf(err, "codec_eval: %s\n", why.c_str());
        return 2;
    }
    if (embed) {
        // The encoder's embeddings, 320 float32 a frame, for the codebook fit.
        codec_encoder_model* e = codec_encoder_create(portable ? 0x1u : 0x0u);
        if (e == nullptr) return 2;
        for (std::vector<float>& x : audio) {
            // Each clip starts from a reset encoder, so its embeddings do not depend on the clip
            // before it.
            e->reset(e);
            // Rounds up to whole frames of 160 samples with silence: 16100 samples become 101
            // frames, or 16160 samples.
            x.resize((x.size() + 159) / 160 * 160, 0.0f);
            for (size_t at = 0; at < x.size(); at += 160) {
                float emb[320];
                int16_t idx[6];
                e->forward(e, &x[at], emb, idx);
                // Raw floats without a header, 1280 bytes a frame. The frames of one clip follow
                // those of the last with no mark between them.
                std::fwrite(emb, sizeof(float), 320, out);
            }
        }
        e->destroy(e);
        return 0;
    }
    std::vector<Row> rows;
    for (size_t c = 0; c < clips.size(); ++c) {
        const std::string name = Base(clips[c]);
        const std::vector<float>& x = audio[c];
        std::vector<std::pair<std::string, std::vector<float>>> outs;
        outs.emplace_back("neural", RunNeural(x, levels, portable, handles));
        if (peers) {
            outs.emplace_back("opus6k", RunOpus(x, 6000));
            outs.emplace_back("opus9k", RunOpus(x, 9000));
            if (HaveCodec2()) outs.emplace_back("codec2-3200", RunCodec2(x));
        }
        for (auto& o : outs) {
            // An empty vector is how the Run functions report failure. One failure ends the whole
            // run before the table is printed.
            if (o.second.empty()) {
                std::fprintf(err, "codec_eval: %s failed on %s\n", o.first.c_str(), name.c_str());
                return 2;
            }
            // The neural codec's delay is taken as given, so a wrong --delay shows directly in its
            // scores. The peers' delay is searched for instead, up to 1600 samples (100 ms), by
            // loudness envelope.
            const int32_t lag =
                o.first == "neural" ? delay + (handles ? tnmodel::kSpeechHandleDelay : 0)
                                    : EnvelopeLag(x, o.second, 1600, 16000);
            rows.push_back(Measure(name, o.first, x, o.second, lag));
            if (!outdir.empty() && !WriteWav(outdir + "/" + name + "." + o.first + ".wav", o.second)) {
                std::fprintf(err, "codec_eval: cannot write into %s\n", outdir.c_str());
                return 2;
            }
        }
    }
    std::fprintf(out, "%-28s %-12s %8s %8s %8s %6s %6s\n", "clip", "codec", "SNR", "segSNR", "envcorr", "STOI", "lag");
    for (const Row& r : rows)
        std::fprintf(out, "%-28s %-12s %8.2f %8.2f %8.3f %6.3f %6d\n", r.clip.c_str(), r.codec.c_str(), r.snr, r.segsnr,
                     r.env, r.stoi, r.lag);
    int status = 0;
    // Codecs in the order they first appear in the rows, so the mean lines follow the order of the
    // runs.
    std::vector<std::string> codecs;
    for (const Row& r : rows)
        if (std::find(codecs.begin(), codecs.end(), r.codec) == codecs.end()) codecs.push_back(r.codec);
    for (const std::string& codec : codecs) {
        // Means over the clips where a measure is defined (the intelligibility
        // score needs 384 ms of speech).
        double sum[4] = {}, count[4] = {};
        for (const Row& r : rows) {
            if (r.codec != codec) continue;
            const double v[4] = {r.snr, r.segsnr, r.env, r.stoi};
            for (int m = 0; m < 4; ++m)
                if (std::isfinite(v[m])) {
                    sum[m] += v[m];
                    count[m] += 1;
                }
        }
        double mean[4];
        for (int m = 0; m < 4; ++m) mean[m] = count[m] > 0 ? sum[m] / count[m] : std::nan("");
        // In the mean lines the lag column holds no lag but the number of clips that had a finite
        // STOI.
        std::fprintf(out, "%-28s %-12s %8.2f %8.2f %8.3f %6.3f %6.0f\n", "mean", codec.c_str(), mean[0], mean[1],
                     mean[2], mean[3], count[3]);
        // Written as a negation so that a NaN mean, which fails any comparison, counts as below
        // the floor.
        if (codec == "neural" && !(mean[1] >= floor_segsnr && mean[3] >= floor_stoi)) {
            std::fprintf(err, "codec_eval: below the floor (segSNR %.2f < %.2f or STOI %.3f < %.3f)\n", mean[1],
                         floor_segsnr, mean[3], floor_stoi);
            status = 1;
        }
    }
    return status;
}

}  // namespace codeceval
