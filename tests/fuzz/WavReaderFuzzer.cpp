// libFuzzer driver: the input as a WAV file into the simulated devices'
// reader. What reads back is written out again with the writer and must read
// back the same (format, rate, channels and every sample bit).
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "coreaudio/SimWavFile.h"

namespace {

// An in-memory file with a path the reader can open.
class MemFile {
public:
    MemFile() : m_fd(memfd_create("qix-fuzz-wav", 0)) { QIX_FUZZ_CHECK(m_fd >= 0); }
    ~MemFile() { close(m_fd); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    void Fill(const uint8_t* data, size_t size) {
        QIX_FUZZ_CHECK(ftruncate(m_fd, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            QIX_FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemFile* input = new MemFile;
    static MemFile* output = new MemFile;
    input->Fill(data, size);

    qixsim::WavData wav;
    std::string error;
    if (!qixsim::ReadWavFile(input->Path(), wav, &error)) {
        QIX_FUZZ_CHECK(!error.empty());
        QIX_FUZZ_CHECK(wav.samples.empty());
        return 0;
    }
    QIX_FUZZ_CHECK(wav.channels > 0);
    QIX_FUZZ_CHECK(wav.samples.size() % wav.channels == 0);

    output->Fill(nullptr, 0);
    {
        qixsim::WavFileWriter writer;
        QIX_FUZZ_CHECK(writer.Open(output->Path(), wav.sampleRate, wav.channels, wav.format));
        QIX_FUZZ_CHECK(writer.Write(wav.samples.data(), wav.samples.size() / wav.channels));
        writer.Close();
    }
    qixsim::WavData back;
    QIX_FUZZ_CHECK(qixsim::ReadWavFile(output->Path(), back, &error));
    QIX_FUZZ_CHECK(back.sampleRate == wav.sampleRate && back.channels == wav.channels && back.format == wav.format);
    QIX_FUZZ_CHECK(back.samples.size() == wav.samples.size());
    QIX_FUZZ_CHECK(back.samples.empty() ||
                   std::memcmp(back.samples.data(), wav.samples.data(), wav.samples.size() * sizeof(float)) == 0);
    return 0;
}
