/*
 * Sends the clips through simulated calls between two ends, A and B, and scores what comes out of
 * B's speaker. CallEvalMain parses the arguments, resolves codec names, reads the clips and checks
 * that each codec can run, then hands over to RunCallTable, which makes the calls and returns one
 * row per codec and loss. The clips are held at 16 kHz, go into the call at 48 kHz and come back
 * to 16 kHz for scoring; the start positions noted while building the microphone signal tell where
 * to cut the speaker signal. A failure travels up as false with a reason and ends as exit code 2
 * without a table.
 */
#include "codec_eval_call.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "CallRunner.h"
#include "codec_eval_runs.h"
#include "coreaudio/SimWavFile.h"
#include "dsp/resample/qixResampleWhole.h"
#include "moru/MrTrace.h"
#include "speechcodec/api/codec_registration.h"
#include "speech_measures.h"

namespace codeceval {
namespace {

constexpr uint32_t kClipRate = 16000;
constexpr uint32_t kCallRate = 48000;
constexpr size_t kLead = kClipRate;       // 1 s: the call tool finds its lag from the second second on
constexpr size_t kGap = kClipRate / 2;    // between clips, so one clip's tail does not score the next
constexpr long kSearch = kClipRate / 20;  // +-50 ms around the last clip's lag
constexpr double kTrackCorrelation = 0.3;  // a clip matched well enough to move the lag

int Usage(std::FILE* err) {
    std::fputs(
        "usage: codec_eval --call [--call-codecs <name,...>] [--loss <pct,...>] [--seed <n>] [--model-dir <dir>]\n"
        "                  [--out <dir>] <clip.wav|clip.g722>...\n"
        "  codecs: orbian-hp, orbian-ulp, opus, opus6k, opus9k, opus12k (default orbian-hp,orbian-ulp,opus6k,opus)\n"
        "  loss: network loss in %% each way (default 0,10,30)\n",
        err);
    return 2;
}

bool WriteWav16k(const std::string& path, const std::vector<float>& x) {
    qixsim::WavFileWriter w;
    if (!w.Open(path, kClipRate, 1, qixsim::WavSampleFormat::Pcm16)) return false;
    w.Write(x.data(), x.size());
    w.Close();
    return true;
}

// Empty items are dropped, so "0,,10" gives two items. A text with no item at all gives false,
// which the caller answers with the usage text.
bool SplitList(const std::string& text, std::vector<std::string>* out) {
    out->clear();
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out->push_back(item);
    return !out->empty();
}

}  // namespace

bool CallCodecByName(const std::string& name, CallCodec* codec) {
    // Four names share payload type 101 and differ only in bit rate, so a codec is told apart by
    // its name and not by its payload type.
    static const CallCodec kCodecs[] = {{"orbian-hp", 105, 0}, {"orbian-ulp", 106, 0}, {"opus", 101, 0},
                                        {"opus6k", 101, 6000},  {"opus9k", 101, 9000}, {"opus12k", 101, 12000}};
    for (const CallCodec& c : kCodecs)
        if (name == c.name) {
            *codec = c;
            return true;
        }
    // *codec is left untouched when no name matches.
    return false;
}

bool RunCallTable(const std::vector<std::vector<float>>& clips16k, const std::vector<CallCodec>& codecs,
                  const std::vector<double>& lossPercents, unsigned seed, const std::string& modelFolder,
                  const std::string& outDir, std::vector<CallRow>* rows, std::string* why) {
    // A's microphone: lead, then each clip and a gap; where each clip starts.
    std::vector<float> mic16(kLead, 0.0f);
    // Positions in mic16, counted at 16 kHz. Two clips of 32000 samples start at 16000 and at
    // 16000 + 32000 + 8000 = 56000.
    std::vector<size_t> starts;
    for (const std::vector<float>& c : clips16k) {
        starts.push_back(mic16.size());
        mic16.insert(mic16.end(), c.begin(), c.end());
        mic16.insert(mic16.end(), kGap, 0.0f);
    }
    const std::vector<float> mic = qix::ResampleWhole(mic16, kClipRate, kCallRate);
    // Written before the first call, so a folder that cannot be written is noticed before any call
    // is made.
    if (!outDir.empty() && !WriteWav16k(outDir + "/call-mic.wav", mic16)) {
        *why = "cannot write into " + outDir;
        return false;
    }
    for (const CallCodec& codec : codecs) {
        for (const double loss : lossPercents) {
            qixcall::CallSettings s;
            s.micA = mic;
            // The tail covers the road's delay (about 0.25 s) for the last clip.
            s.seconds = static_cast<double>(mic16.size()) / kClipRate + 0.5;
            s.rateHz = kCallRate;
            s.sendPayloadType = codec.payloadType;
            s.sendBitRate = codec.bitRate;
            s.modelFolder = modelFolder;
            s.aToB.lossPercent = s.bToA.lossPercent = loss;
            // The same pair of seeds goes into each call, so the rows differ in codec and loss but
            // not in seed. The two directions get neighbouring seeds instead of one shared value.
            s.aToB.seed = seed;
            s.bToA.seed = seed + 1;
            qixcall::CallResult r;
            if (!qixcall::RunCall(s, r)) {
                *why = codec.name + " at " + std::to_string(loss) + " % loss: " + r.error;
                return false;
            }
            // A negative lag stands for none found. The cuts below are all placed from this lag,
            // so without it there is nothing to score.
            if (r.aToB.mouthToEarMs < 0) {
                *why = codec.name + " at " + std::to_string(loss) + " % loss: no mouth-to-ear lag at B";
                return false;
            }
            const std::vector<float> spk = qix::ResampleWhole(r.speakerB, kCallRate, kClipRate);
            // The %g format drops needless zeros: a loss of 10 gives "/call-opus-10.wav" and 2.5
            // gives "/call-opus-2.5.wav".
            char name[96];
            std::snprintf(name, sizeof name, "/call-%s-%g.wav", codec.name.c_str(), loss);
            if (!outDir.empty() && !WriteWav16k(outDir + name, spk)) {
                *why = "cannot write into " + outDir;
                return false;
            }
            // Milliseconds to samples at 16 kHz: 212.5 ms becomes 3400.
            const long lag = std::lround(r.aToB.mouthToEarMs * kClipRate / 1000.0);
            CallRow row;
            row.codec = codec.name;
            row.lossSetPercent = loss;
            // The divisor is the length of the whole call, with the lead, the gaps and the tail:
            // 4875 bytes over 6.5 s are 6 kbit/s.
            row.payloadKbps = 8.0 * static_cast<double>(r.aToB.network.payloadBytes) / s.seconds / 1000.0;
            row.lossPercent = r.aToB.callLossPercent;
            // Without usable counts the row keeps its -1, which the table then prints. The test on
            // duePackets also keeps the division away from zero.
            if (r.aToB.duePackets > 0 && r.aToB.concealedPackets >= 0)
                row.concealedPercent = 100.0 * static_cast<double>(r.aToB.concealedPackets) /
                                       static_cast<double>(r.aToB.duePackets);
            row.mouthToEarMs = r.aToB.mouthToEarMs;
            row.callCorrelation = r.aToB.correlation;
            // One sum and one count for each of the three measures, because a clip may have a
            // value for one measure and none for another.
            double sum[3] = {}, count[3] = {};
            // The jitter buffer grows its delay in steps under loss (20 ms
            // each, 60 ms over a 3-minute call at 30 %): each clip is searched
            // around the lag the last well-matched clip had.
            long track = lag, lo = lag, hi = lag;
            for (size_t c = 0; c < clips16k.size(); ++c) {
                const std::vector<float>& x = clips16k[c];
                // The cut begins kSearch early and ends kSearch late, so an offset of 800 inside
                // it means the lag has not moved. With a start of 16000, a track of 3400 and a
                // clip of 32000 samples, from is 18600 and to is 52200.
                const long from = static_cast<long>(starts[c]) + track - kSearch;
                const long to = from + static_cast<long>(x.size()) + 2 * kSearch;
                // A clip shorter than a 10 ms frame has nothing to score.
                if (x.size() < kClipRate / 100 || from < 0 || to > static_cast<long>(spk.size())) continue;
                // The check above has made sure that from and to lie inside spk, which both
                // iterators need. A clip whose window does not fit is skipped, and so is missing
                // from row.clips too.
                const std::vector<float> seg(spk.begin() + from, spk.begin() + to);
                // The lag returned counts from the start of seg. The cut of y below needs it
                // within 0..2 * kSearch, since seg is longer than x by just that much.
                const qixcall::Alignment al = qixcall::Align(x, seg, 2 * kSearch, 0);
                // A lag of 1120 moves the track by 1120 - 800 = 320 samples, or 20 ms later. A
                // poor match leaves the track where it was, so a chance peak in a badly damaged
                // clip does not mislead the search for the next one; the clip itself is still
                // scored at the lag found.
                if (al.correlation >= kTrackCorrelation) {
                    track += al.lag - kSearch;
                    lo = std::min(lo, track);
                    hi = std::max(hi, track);
                }
                const std::vector<float> y(seg.begin() + al.lag, seg.begin() + al.lag + static_cast<long>(x.size()));
                const double v[3] = {al.correlation, toolmeasures::BandEnvelopeCorrelation(x, y, kClipRate),
                                     toolmeasures::Stoi(x, y, kClipRate)};
                // A value that is not finite is left out of its own mean only; the clip's other
                // measures still count.
                for (int m = 0; m < 3; ++m)
                    if (std::isfinite(v[m])) {
                        sum[m] += v[m];
                        count[m] += 1;
                    }
            }
            row.lagLowMs = 1000.0 * static_cast<double>(lo) / kClipRate;
            row.lagHighMs = 1000.0 * static_cast<double>(hi) / kClipRate;
            // Counts the clips with a finite correlation. The envelope and STOI means may rest on
            // fewer clips than this.
            row.clips = static_cast<int>(count[0]);
            row.correlation = count[0] > 0 ? sum[0] / count[0] : std::nan("");
            row.envelope = count[1] > 0 ? sum[1] / count[1] : std::nan("");
            row.stoi = count[2] > 0 ? sum[2] / count[2] : std::nan("");
            // Rows are added as the calls finish and *rows is not cleared first, so after a
            // failure it still holds the earlier calls' rows. CallEvalMain prints none of them.
            rows->push_back(row);
        }
    }
    return true;
}

int CallEvalMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::vector<CallCodec> codecs;
    std::vector<double> losses = {0, 10, 30};
    std::vector<std::string> names = {"orbian-hp", "orbian-ulp", "opus6k", "opus"}, clips;
    unsigned seed = 1;
    std::string modelFolder, outDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches none of the branches that ask for
        // has, reaches the leading-dash test and gives the usage text.
        const bool has = i + 1 < argc;
        if (a == "--call") continue;
        if (a == "--call-codecs" && has) {
            if (!SplitList(argv[++i], &names)) return Usage(err);
        } else if (a == "--loss" && has) {
            std::vector<std::string> items;
            if (!SplitList(argv[++i], &items)) return Usage(err);
            losses.clear();
            for (const std::string& t : items) {
                char* end = nullptr;
                const double v = std::strtod(t.c_str(), &end);
                // Characters left after the number, as in "10%", are refused. The range test is a
                // negation so that nan, which fails both comparisons, is refused as well.
                // SplitList has already dropped empty items, which would otherwise pass as 0.
                if (*end != '\0' || !(v >= 0 && v <= 100)) return Usage(err);
                losses.push_back(v);
            }
        } else if (a == "--seed" && has) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--out" && has) {
            outDir = argv[++i];
        } else if (a == "--model-dir" && has) {
            modelFolder = argv[++i];
            if (modelFolder.empty() || modelFolder[0] != '/') return Usage(err);
        } else if (!a.empty() && a[0] == '-') {
            return Usage(err);
        } else {
            clips.push_back(a);
        }
    }
    // Names are resolved after the whole command line is read, because --call-codecs replaces the
    // default list and may stand anywhere.
    for (const std::string& n : names) {
        CallCodec c;
        if (!CallCodecByName(n, &c)) {
            std::fprintf(err, "codec_eval: unknown call codec %s\n", n.c_str());
            return 2;
        }
        codecs.push_back(c);
    }
    if (clips.empty()) return Usage(err);
    std::vector<std::vector<float>> audio(clips.size());
    for (size_t c = 0; c < clips.size(); ++c) {
        std::string why;
        if (!ReadClip(clips[c], &audio[c], &why)) {
            std::fprintf(err, "codec_eval: cannot read clip %s\n", why.c_str());
            return 2;
        }
    }
    set_external_trace_mask(-1);  // the engines' trace lines would bury the table
    codec_register_with_codec_library();
    // Each codec is checked before the first call, so a missing codec or model stops the run at
    // once and not after several calls. Only 105 and 106 need the model folder; without
    // --model-dir the check falls back to DefaultModelFolder().
    for (const CallCodec& c : codecs) {
        std::string why;
        if (!qixcall::SendCodecAvailable(c.payloadType, why) ||
            ((c.payloadType == 105 || c.payloadType == 106) &&
             !qixcall::CheckModelFolder(modelFolder.empty() ? qixcall::DefaultModelFolder() : modelFolder, why))) {
            std::fprintf(err, "codec_eval: %s: %s\n", c.name.c_str(), why.c_str());
            return 2;
        }
    }
    std::vector<CallRow> rows;
    std::string why;
    if (!RunCallTable(audio, codecs, losses, seed, modelFolder, outDir, &rows, &why)) {
        std::fprintf(err, "codec_eval: call failed: %s\n", why.c_str());
        return 2;
    }
    std::fprintf(out, "%-11s %6s %6s %8s %10s %8s %13s %9s %8s %8s %6s %5s\n", "codec", "loss", "kbit/s", "lost%", "concealed%",
                 "m2e_ms", "clip_lag_ms", "call_corr", "corr", "envcorr", "STOI", "clips");
    // A mean that no clip could supply prints as nan.
    for (const CallRow& r : rows)
        std::fprintf(out, "%-11s %6.1f %6.2f %8.2f %10.2f %8.1f %6.1f-%6.1f %9.3f %8.3f %8.3f %6.3f %5d\n", r.codec.c_str(),
                     r.lossSetPercent, r.payloadKbps, r.lossPercent, r.concealedPercent, r.mouthToEarMs, r.lagLowMs, r.lagHighMs,
                     r.callCorrelation, r.correlation, r.envelope, r.stoi, r.clips);
    return 0;
}

}  // namespace codeceval
