// The music classifier's trained table (models/musicnet/musicnet.qxnw,
// written by tools/sdk_train): the file's header against the network's block
// manifest, the embedded copy against the file, the README's SHA-256 (a
// change detector), the default and the construction's selection, the whole
// process step of both forms (decimator, spectrogram, eight-phase pass)
// against the training tool's mirror on two held-out clips, and the floor
// of the probabilities on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/models/musicnet/musicnet_tables.h"
#include "support/SanitizerBuild.h"
#include "NetTestKit.h"
#include "TrainedTableKit.h"

namespace {

TEST(MusicnetTrained, FileHeaderMatchesTheBlockManifestAndTheEmbeddedCopy) {
    trained_test::ExpectEmbeddedTable(musicnet_network(), "musicnet/musicnet.qxnw", QIX_MUSICNET_TABLE_FLOATS,
                                      musicnet_trained_weights(),
                                      "music_fused_20230403_142127.json : musicnet-320-160-hann-2o : ver=14",
                                      kMusicnetTrainedIsDefault);
}

// A change detector: the committed file is the one the README describes.
TEST(MusicnetTrained, FileHashIsTheOneInTheReadme) {
    trained_test::ExpectReadmeSha256("musicnet/", "musicnet.qxnw");
}

TEST(MusicnetTrained, DefaultWeightsAndTheConstructionStaysSelectable) {
    nn_network& n = musicnet_network();
    ASSERT_TRUE(nn_network_prepare(n));
    const float* want = kMusicnetTrainedIsDefault ? musicnet_trained_weights() : n.constructed;
    EXPECT_EQ(n.weights, want);
    nn_network_use_weights_for_test(n, nn_network_construction(n));
    EXPECT_EQ(n.weights, n.constructed);
    nn_network_use_weights_for_test(n, nullptr);
    EXPECT_EQ(n.weights, want);
}

// One held-out clip of the fixture: "nnclip 1 net=musicnet class=<c>
// samples=<n> rows=<r> passes=<p> skip=<s> bound=<b>", the samples, the
// tool's spectrogram rows (161 bins each), then its logit pair of every
// pass of a fresh model.
struct Clip {
    std::string cls;
    int rows = 0, passes = 0, skip = 0;
    double bound = 0;
    std::vector<float> samples, spectrogram, logits;
};

std::vector<Clip> LoadClips(std::string* why) {
    std::vector<Clip> clips;
    const std::vector<uint8_t> fx = trained_test::ReadAll(trained_test::FixtureDir() + "musicnet_trained.clips");
    size_t at = 0;
    while (at < fx.size()) {
        const auto begin = fx.begin() + static_cast<std::ptrdiff_t>(at);
        const auto nl = std::find(begin, fx.end(), '\n');
        const std::string head(begin, nl);
        Clip c;
        char cls[16] = {};
        int samples = 0;
        if (nl == fx.end() ||
            std::sscanf(head.c_str(), "nnclip 1 net=musicnet class=%15s samples=%d rows=%d passes=%d skip=%d bound=%lf",
                        cls, &samples, &c.rows, &c.passes, &c.skip, &c.bound) != 6 ||
            samples <= 0 || samples % 320 != 0 || c.rows <= 0 || c.passes != (c.rows + 9) / 16 || c.passes <= c.skip ||
            c.skip < 0) {
            *why = "malformed clip header: " + head;
            return {};
        }
        c.cls = cls;
        c.samples.resize(static_cast<size_t>(samples));
        c.spectrogram.resize(static_cast<size_t>(c.rows) * MUSICNET_BINS);
        c.logits.resize(2u * static_cast<size_t>(c.passes));
        const size_t body = static_cast<size_t>(nl - fx.begin()) + 1;
        const size_t bytes = 4u * (c.samples.size() + c.spectrogram.size() + c.logits.size());
        if (fx.size() < body + bytes) {
            *why = "clip shorter than its header: " + head;
            return {};
        }
        const uint8_t* p = fx.data() + body;
        for (std::vector<float>* v : {&c.samples, &c.spectrogram, &c.logits}) {
            std::memcpy(v->data(), p, 4u * v->size());
            p += 4u * v->size();
        }
        clips.push_back(std::move(c));
        at = body + bytes;
    }
    if (clips.size() != 2) *why = "the fixture holds " + std::to_string(clips.size()) + " clips, not 2";
    return clips;
}

// Passes checked: the sanitizer builds check the first six of each clip.
int CheckedPasses(const Clip& c) { return qix_test::kSanitizedBuild ? std::min(c.passes, 6) : c.passes; }

double Rms(const std::vector<float>& v) {
    double ss = 0;
    for (float x : v) ss += static_cast<double>(x) * x;
    return std::sqrt(ss / static_cast<double>(v.size()));
}

// Worst |got - want| in units of bound; the index in *at.
double Worst(const std::vector<float>& got, const std::vector<float>& want, double bound, size_t* at) {
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const double d = std::fabs(static_cast<double>(got[i]) - want[i]) / bound;
        if (!(d <= worst)) {
            worst = d;
            *at = i;
        }
    }
    return worst;
}

// Energy words of a denoiser that neither removes nor keeps most of the
// signal, at a middling SNR: the decision's plain rule.
struct Energies {
    float w[8] = {0, 0, 0.7f, 0.3f, 1.0f, 0, 0.0f, 0};
};

struct PassRun {
    std::vector<float> logits, probs;
    std::vector<int32_t> music;  // the decision after each pass
};

// A fresh model of the given form over a clip in 320-sample calls, on the
// trained table: the logits, probability and decision of its first
// `passes` passes.
PassRun RunClip(const Clip& c, bool avx2, int passes) {
    PassRun r;
    nn_network& n = musicnet_network();
    if (!nn_network_prepare(n)) return r;
    nn_network_use_weights_for_test(n, musicnet_trained_weights());
    musicnet_model* m = musicnet_create(0);
    if (m != nullptr) {
        m->process = avx2 ? musicnet_process_avx2 : musicnet_process;
        const Energies e;
        // The last pass ends up to 7 calls after the clip: silence follows
        // (phases 1 to 7 read no spectrogram rows).
        const std::vector<float> silence(320, 0.0f);
        for (size_t at = 0; r.probs.size() < static_cast<size_t>(passes) && at < c.samples.size() + 8 * 320;
             at += 320) {
            const int32_t phase = m->fwd_phase;
            const float* x = at < c.samples.size() ? &c.samples[at] : silence.data();
            const int32_t on = m->process(m, x, 320, e.w);
            if (phase == 7) {
                r.logits.insert(r.logits.end(), m->logits, m->logits + 2);
                r.probs.push_back(m->music_prob);
                r.music.push_back(on);
            }
        }
        musicnet_destroy(m);
    }
    nn_network_use_weights_for_test(n, nullptr);
    return r;
}

// The forward pass of both forms on the tool's own spectrogram rows, fed as
// a fresh model's process step feeds them (ten zero rows first; each pass
// reads 17 rows, its row 0 the previous pass's row 16): every pass's logits
// within 1e-4 of their RMS.
TEST(MusicnetTrained, BothFormsOfTheForwardPassMatchTheTool) {
    std::string why;
    const std::vector<Clip> clips = LoadClips(&why);
    ASSERT_EQ(clips.size(), 2u) << why;
    nn_network& n = musicnet_network();
    ASSERT_TRUE(nn_network_prepare(n));
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.cls);
        const double rms = Rms(c.logits);
        ASSERT_GT(rms, 1e-2);
        std::vector<float> seq(static_cast<size_t>(10 + c.rows) * MUSICNET_BINS, 0.0f);
        std::copy(c.spectrogram.begin(), c.spectrogram.end(), seq.begin() + 10 * MUSICNET_BINS);
        for (bool avx2 : {false, true}) {
            if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
            SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
            nn_network_use_weights_for_test(n, musicnet_trained_weights());
            float* state = static_cast<float*>(std::aligned_alloc(32, MUSICNET_STATE_BYTES));
            ASSERT_NE(state, nullptr);
            std::memset(state, 0, MUSICNET_STATE_BYTES);
            std::vector<float> got;
            for (int p = 0; p < CheckedPasses(c); ++p) {
                float logits[2] = {};
                const float* rows = &seq[static_cast<size_t>(16 * p) * MUSICNET_BINS];
                for (int phase = 0; phase < 8; ++phase)
                    (avx2 ? musicnet_forward_avx2 : musicnet_forward)(logits, rows, state, phase);
                got.insert(got.end(), logits, logits + 2);
            }
            std::free(state);
            nn_network_use_weights_for_test(n, nullptr);
            size_t at = 0;
            ASSERT_EQ(got.size(), 2u * static_cast<size_t>(CheckedPasses(c)));
            EXPECT_LE(Worst(got, c.logits, 1e-4 * rms + 1e-6, &at), 1.0)
                << "pass " << at / 2 << " logit " << at % 2 << ": " << got[at] << " vs the tool's " << c.logits[at];
        }
    }
}

// The whole process step of both forms (decimator, spectrogram, eight-phase
// pass) from the clip's samples: every pass's logits within 1e-4 of their
// RMS. The tool sums the decimator as the C++ loop does; its spectrum is a
// double transform, and the level ladder of layer 1 (gains up to about 1e5)
// carries the last bits of quiet bins on, so a table of steeper gains may
// need the tool's transform in float.
TEST(MusicnetTrained, BothFormsOfTheProcessStepMatchTheToolsPasses) {
    std::string why;
    const std::vector<Clip> clips = LoadClips(&why);
    ASSERT_EQ(clips.size(), 2u) << why;
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.cls);
        const double rms = Rms(c.logits);
        for (bool avx2 : {false, true}) {
            if (avx2 && !QixAeCpuHasAvx2Fma()) continue;
            SCOPED_TRACE(avx2 ? "AVX2+FMA" : "portable");
            const PassRun r = RunClip(c, avx2, CheckedPasses(c));
            ASSERT_EQ(r.logits.size(), 2u * static_cast<size_t>(CheckedPasses(c)));
            size_t at = 0;
            EXPECT_LE(Worst(r.logits, c.logits, 1e-4 * rms + 1e-6, &at), 1.0)
                << "pass " << at / 2 << " logit " << at % 2 << ": " << r.logits[at] << " vs the tool's "
                << c.logits[at];
        }
    }
}

// The CI floor recorded beside each clip (the tool's mean probability over
// the passes after `skip`, less a margin for music, plus one for speech),
// and the decision: on during the music clip, never during the speech.
TEST(MusicnetTrained, ProbabilitiesOnTheHeldOutClipsHoldTheirBounds) {
    if (qix_test::kSanitizedBuild) GTEST_SKIP() << "whole clips; the plain build checks the floor";
    std::string why;
    const std::vector<Clip> clips = LoadClips(&why);
    ASSERT_EQ(clips.size(), 2u) << why;
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.cls);
        const PassRun r = RunClip(c, false, c.passes);
        ASSERT_EQ(r.probs.size(), static_cast<size_t>(c.passes));
        double mean = 0;
        for (size_t i = static_cast<size_t>(c.skip); i < r.probs.size(); ++i) mean += r.probs[i];
        mean /= static_cast<double>(r.probs.size() - static_cast<size_t>(c.skip));
        const int32_t calls = static_cast<int32_t>(std::count(r.music.begin(), r.music.end(), 1));
        if (c.cls == "music") {
            EXPECT_GE(mean, c.bound);
            EXPECT_GT(c.bound, 0.6) << "a floor that checks nothing";
            EXPECT_GT(calls, 0) << "the decision never called the music clip music";
        } else {
            ASSERT_EQ(c.cls, "speech");
            EXPECT_LE(mean, c.bound);
            EXPECT_LT(c.bound, 0.4) << "a ceiling that checks nothing";
            EXPECT_EQ(calls, 0) << "the decision called speech music";
        }
    }
}

}  // namespace
