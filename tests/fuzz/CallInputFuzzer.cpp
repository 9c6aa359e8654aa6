// libFuzzer driver: the call tool's input readers (tools/qixcall's
// LoadInputForDevice: a WAV file mixed to mono and converted to the device
// rate, or a raw G.722 file decoded at 16 kHz and converted) on any file
// bytes, at a device rate the input picks. The bytes go to a file of this
// process, named ".wav" or ".g722" as the input says, since the readers
// take a path.
// Input: [rate index][name byte: bit 0 G.722][file bytes].
// Checks: a WAV file is read exactly when the WAV parser accepts it with at
// least one frame; what is read holds frames x device rate / file rate
// samples, finite when the file's samples are; a G.722 file of n bytes
// gives 2n samples at 16 kHz, converted, all finite.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CallInput.h"
#include "FuzzSupport.h"
#include "coreaudio/SimWavFile.h"

namespace {

const uint32_t kRates[] = {48000, 16000, 8000, 32000, 44100, 96000, 24000, 12000};

// A folder of this process for the input files; removed at exit.
const std::string& Folder() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qix-fuzz-callinput-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        QIX_FUZZ_CHECK(mkdtemp(buf.data()) != nullptr);
        return std::string(buf.data());
    }();
    return dir;
}

void RemoveFolder() {
    std::remove((Folder() + "/in.wav").c_str());
    std::remove((Folder() + "/in.g722").c_str());
    rmdir(Folder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        Folder();
        std::atexit(RemoveFolder);
        return true;
    }();
    (void)init;
    qix_fuzz::ByteReader in(data, size);
    const uint32_t rate = kRates[in.Below(8)];
    const bool g722 = in.Bool();
    size_t len = 0;
    const uint8_t* bytes = in.Bytes(in.Remaining(), len);
    const std::string path = Folder() + (g722 ? "/in.g722" : "/in.wav");
    FILE* f = std::fopen(path.c_str(), "wb");
    QIX_FUZZ_CHECK(f != nullptr);
    QIX_FUZZ_CHECK(len == 0 || std::fwrite(bytes, 1, len, f) == len);
    std::fclose(f);

    std::vector<float> mono;
    std::string why;
    const bool ok = qixcall::LoadInputForDevice(path, rate, mono, &why);
    QIX_FUZZ_CHECK(ok || !why.empty());
    if (g722) {
        QIX_FUZZ_CHECK(ok == (len > 0));
        if (ok) {
            QIX_FUZZ_CHECK(mono.size() == len * 2 * rate / 16000);
            // The rate converter rings past full scale on full-scale input
            // (2.1 seen): only finiteness holds for any bytes.
            for (float v : mono) QIX_FUZZ_CHECK(std::isfinite(v));
        }
        return 0;
    }
    qixsim::WavData wav;
    const bool parsed = qixsim::ParseWav(bytes, len, wav) && wav.channels > 0 && wav.samples.size() >= wav.channels;
    QIX_FUZZ_CHECK(ok == parsed);
    if (!ok) return 0;
    const uint64_t frames = wav.samples.size() / wav.channels;
    QIX_FUZZ_CHECK(mono.size() == frames * rate / wav.sampleRate);
    bool finite = true;
    for (float v : wav.samples) finite = finite && std::isfinite(v) && std::fabs(v) <= 1.0f;
    if (finite)
        for (float v : mono) QIX_FUZZ_CHECK(std::isfinite(v));
    return 0;
}
