// Runs the voice detectors of the engine over generated scenes for the
// training tool's evaluation (train_vad.py eval --cpp): per scene file (16 kHz
// float32) it writes
//   <scene>.client.u8             the client VAD's decision per 10 ms (the
//                                 detector's own 8 kHz, 80-sample frames,
//                                 16-bit scale, level 0)
//   <scene>.vad2m.f32             the small network's probability per 8 ms
//                                 (default weights, portable form, input gain
//                                 and warm-up off)
//   <scene>.vad2m_construction.f32 the same on the construction
//   <scene>.vad24m.f32            the large network's, 5 per 20 ms (default)
//   <scene>.webrtc.u8             webrtc-audio-processing's voice detection
//                                 per 10 ms (16 kHz, default likelihood)
//
//   sdk_train_vad_eval SCENE.f32 [SCENE.f32 ...]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "dsp/gain/JorvaClientVad.h"
#include "speechsdk/models/vad/vad.h"

namespace {

// Reads the floats in host byte order. A file that cannot be opened and an empty one both give an
// empty vector, which main reports as unreadable. fread counts whole floats, so up to three stray
// bytes at the end are dropped.
std::vector<float> ReadF32(const std::string& path) {
    std::vector<float> x;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return x;
    float buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0) x.insert(x.end(), buf, buf + n);
    std::fclose(f);
    return x;
}

// Writes the elements raw with no header, so T alone sets the file's layout. An empty vector
// leaves a zero-length file and counts as written.
template <typename T>
bool Write(const std::string& path, const std::vector<T>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(v.data(), sizeof(T), v.size(), f) == v.size();
    // fclose comes first in the test so that the file is closed even after a short write, and so
    // that an error in flushing buffered data also counts as a failure.
    return std::fclose(f) == 0 && ok;
}

// 16 -> 8 kHz: a 63-tap Hann-windowed sinc low-pass at 3.8 kHz, every other sample.
std::vector<float> Decimate2(const std::vector<float>& x) {
    constexpr int kTaps = 63;
    double h[kTaps];
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
        // With 63 taps t runs over the whole numbers -31 to 31, so it is exactly 0 at i = 31.
        // There the sinc would be 0/0 and its limit, 2 * 0.2375 = 0.475, stands in.
        const double t = i - (kTaps - 1) / 2.0;
        const double fc = 3800.0 / 16000.0;
        const double s = t == 0 ? 2 * fc : std::sin(2 * M_PI * fc * t) / (M_PI * t);
        // The half-step offset keeps the window symmetric: it is 1 at i = 31 and small but not
        // zero at i = 0 and 62, so both end taps still contribute.
        h[i] = s * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / kTaps));
        sum += h[i];
    }
    std::vector<float> y(x.size() / 2);
    for (size_t m = 0; m < y.size(); ++m) {
        double acc = 0;
        for (int i = 0; i < kTaps; ++i) {
            // Signed, because the filter looks back up to 62 samples and the index is negative
            // near the start. Those samples count as silence. The output lags the input by 31
            // samples at 16 kHz, about 1.9 ms.
            const long at = static_cast<long>(2 * m) - i;
            // Dividing by the sum of the taps gives a gain of 1 at DC.
            if (at >= 0) acc += h[i] / sum * x[static_cast<size_t>(at)];
        }
        y[m] = static_cast<float>(acc);
    }
    return y;
}

std::vector<uint8_t> ClientDecisions(const std::vector<float>& x16) {
    std::vector<uint8_t> d;
    IJorvaClientVad* vad = nullptr;
    if (CreateIJorvaClientVad(&vad, 0, 80, 8000) != 0) return d;
    const std::vector<float> x8 = Decimate2(x16);
    float frame[80];
    // Only full frames are judged: 16000 input samples become 8000 here and give 100 decisions,
    // and a shorter tail gets none.
    for (size_t at = 0; at + 80 <= x8.size(); at += 80) {
        // 0.5 becomes 16384, while 1.0 would become 32768 and is held at 32767, the top of the
        // 16-bit range.
        for (int i = 0; i < 80; ++i) frame[i] = std::fmax(-32768.0f, std::fmin(32767.0f, x8[at + i] * 32768.0f));
        d.push_back(static_cast<uint8_t>(vad->Vad_Process(frame, 80) != 0));
    }
    DestroyIJorvaClientVad(vad);
    return d;
}

std::vector<uint8_t> WebrtcDecisions(const std::vector<float>& x) {
    std::vector<uint8_t> d;
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
    // The null test must stay first, as the second half uses apm. Deleting a null pointer does
    // nothing, so one branch serves both failures.
    if (apm == nullptr || apm->voice_detection()->Enable(true) != 0) {
        delete apm;
        return d;
    }
    const webrtc::StreamConfig mono(16000, 1);
    std::vector<float> out(160);
    for (size_t at = 0; at + 160 <= x.size(); at += 160) {
        const float* src[1] = {x.data() + at};
        float* dst[1] = {out.data()};
        apm->ProcessStream(src, mono, mono, dst);
        // The decision belongs to the frame just processed, so it is read after each ProcessStream
        // call. The processed audio in out is not used.
        d.push_back(static_cast<uint8_t>(apm->voice_detection()->stream_has_voice()));
    }
    delete apm;
    return d;
}

// The hop also picks the process function, so create, destroy and hop must belong to the same
// network. outputs is the number of values kept per hop and must not exceed the 8 that out holds.
std::vector<float> NetProbabilities(nn_vad_model* (*create)(), void (*destroy)(nn_vad_model*), int hop,
                                    int outputs, const std::vector<float>& x) {
    std::vector<float> p;
    nn_vad_model* m = create();
    if (m == nullptr) return p;
    m->warmup = 0;
    m->agc_enabled = 0;
    float out[8];
    for (size_t at = 0; at + static_cast<size_t>(hop) <= x.size(); at += static_cast<size_t>(hop)) {
        (hop == kVad2mHop ? vad2m_process : vad24m_process)(m, &x[at], out);
        p.insert(p.end(), out, out + outputs);
    }
    destroy(m);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sdk_train_vad_eval SCENE.f32 [SCENE.f32 ...]\n");
        return 2;
    }
    c1_network& small = vad2m_network();
    if (!c1_network_prepare(small)) return 1;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::vector<float> x = ReadF32(path);
        if (x.empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            ++failed;
            continue;
        }
        bool ok = Write(path + ".client.u8", ClientDecisions(x)) && Write(path + ".webrtc.u8", WebrtcDecisions(x));
        // The table is chosen on the shared network object, not on a model, so it is set before
        // NetProbabilities creates one. A null table selects the default.
        c1_network_use_weights_for_test(small, nullptr);
        // Once a write has failed, && skips the scene's remaining network runs.
        ok = ok && Write(path + ".vad2m.f32", NetProbabilities(vad2m_create, vad2m_destroy, kVad2mHop, 1, x));
        c1_network_use_weights_for_test(small, c1_network_construction(small));
        ok = ok && Write(path + ".vad2m_construction.f32",
                         NetProbabilities(vad2m_create, vad2m_destroy, kVad2mHop, 1, x));
        // Not tied to ok, so the default table is back in place even after a failed write.
        c1_network_use_weights_for_test(small, nullptr);
        ok = ok && Write(path + ".vad24m.f32", NetProbabilities(vad24m_create, vad24m_destroy, kVad24mHop, 5, x));
        if (!ok) {
            std::fprintf(stderr, "cannot write beside %s\n", path.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
