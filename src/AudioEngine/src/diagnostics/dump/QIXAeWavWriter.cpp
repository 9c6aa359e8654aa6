#include "diagnostics/dump/QIXAeWavWriter.h"

#include <cmath>
#include <cstring>
#include <vector>

int AE_memcmp(const void* a, const void* b, size_t n) {
    if (!a || !b || n == 0) return -1;
    return std::memcmp(a, b, n);
}

namespace {

void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

long FileLength(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

WAVE_FORMAT Completed(WAVE_FORMAT wf) {
    if (wf.blockAlign == 0) wf.blockAlign = static_cast<uint16_t>(wf.channels * wf.bitsPerSample / 8);
    if (wf.byteRate == 0) wf.byteRate = static_cast<uint32_t>(wf.blockAlign) * wf.sampleRate;
    wf.extensionSize = 0;
    return wf;
}

}  // namespace

int CQIXAeWavWriter::Init(const WAVE_FORMAT& wf, int fmt, int ft) {
    m_format.formatTag = fmt == DATA_FMT_FLOAT ? 3 : 1;
    m_format.channels = wf.channels;
    m_format.sampleRate = wf.sampleRate;
    m_format.bitsPerSample = wf.bitsPerSample;
    m_format.blockAlign = wf.blockAlign;
    m_format.byteRate = wf.byteRate;
    m_format = Completed(m_format);
    m_dataFmt = fmt;
    m_floatType = ft;
    m_initialised = true;
    return 0;
}

int CQIXAeWavWriter::IsVaildWavFile(FILE* f) {
    if (!f) return kErrNoFile;
    if (!m_initialised) return kErrNotInit;
    fpos_t saved;
    if (std::fgetpos(f, &saved) != 0) return kErrIo;
    int result = kErrIo;
    unsigned char b[26];
    do {
        if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(b, 1, 12, f) != 12) break;
        if (AE_memcmp(b, "RIFF", 4) != 0 || AE_memcmp(b + 8, "WAVE", 4) != 0) {
            result = kErrNotRiff;
            break;
        }
        if (std::fread(b, 1, 26, f) != 26) break;
        if (AE_memcmp(b, "fmt ", 4) != 0) {
            result = kErrFmt;
            break;
        }
        const uint32_t fmtSize = Get32(b + 4);
        const unsigned char* fmt = b + 8;
        if (fmtSize != 16 && fmtSize != 18) {
            result = kErrFmt;
            break;
        }
        if (Get16(fmt) != m_format.formatTag || Get16(fmt + 2) != m_format.channels ||
            Get32(fmt + 4) != m_format.sampleRate || Get16(fmt + 14) != m_format.bitsPerSample) {
            result = kErrFormatMismatch;
            break;
        }
        if (fmtSize == 16) {
            m_fmt18 = false;
            if (std::fseek(f, -2, SEEK_CUR) != 0) break;
        } else {
            m_fmt18 = true;
        }
        unsigned char c[12];
        if (std::fread(c, 1, 12, f) != 12) break;
        if (AE_memcmp(c, "fact", 4) == 0) {
            m_hasFact = true;
        } else {
            m_hasFact = false;
            if (std::fseek(f, -12, SEEK_CUR) != 0) break;
        }
        if (std::fread(c, 1, 8, f) != 8) break;
        result = AE_memcmp(c, "data", 4) == 0 ? kWavOk : kErrNoData;
    } while (false);
    std::clearerr(f);
    if (std::fsetpos(f, &saved) != 0) return kErrIo;
    return result;
}

int CQIXAeWavWriter::CreateWavHeader(FILE* f, int dataBytes) {
    if (!f) return kErrNoFile;
    if (!m_initialised) return kErrNotInit;
    const WAVE_FORMAT wf = Completed(m_format);
    unsigned char h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, static_cast<uint32_t>(dataBytes) + 38u);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 18);
    Put16(h + 20, wf.formatTag);
    Put16(h + 22, wf.channels);
    Put32(h + 24, wf.sampleRate);
    Put32(h + 28, wf.byteRate);
    Put16(h + 32, wf.blockAlign);
    Put16(h + 34, wf.bitsPerSample);
    Put16(h + 36, 0);
    std::memcpy(h + 38, "data", 4);
    Put32(h + 42, static_cast<uint32_t>(dataBytes));
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, f) != sizeof h) return kErrIo;
    m_hasFact = false;
    m_fmt18 = true;
    return 0;
}

int CQIXAeWavWriter::UpdateWavHeader(FILE* f, int offset, unsigned value) {
    if (!f) return kErrNoFile;
    if (!m_initialised) return kErrNotInit;
    unsigned char b[4];
    Put32(b, value);
    if (std::fseek(f, offset, SEEK_SET) != 0) return kErrIo;
    if (std::fwrite(b, 1, 4, f) != 4) return kErrIo;
    return 0;
}

template <class Writer>
int CQIXAeWavWriter::Append(FILE* f, size_t bytes, Writer write) {
    if (!f) return kErrNoFile;
    if (!m_initialised) return kErrNotInit;
    const int valid = IsVaildWavFile(f);
    if (valid == kErrFormatMismatch) return valid;
    const long length = FileLength(f);
    if (length < 0) return kErrIo;
    if (valid != 0) {
        // Only an empty file gets a new header: anything else is not ours.
        if (length != 0) return valid;
        if (bytes + kHeaderBytes > kMaxFileBytes) return kErrTooLarge;
        const int r = CreateWavHeader(f, static_cast<int>(bytes));
        if (r != 0) return r;
        if (std::fseek(f, 0, SEEK_END) != 0 || !write(f)) return kErrIo;
        std::fflush(f);
        return 0;
    }
    if (static_cast<uint64_t>(length) + bytes > kMaxFileBytes) return kErrTooLarge;
    if (std::fseek(f, 0, SEEK_END) != 0 || !write(f)) return kErrIo;
    const long L = FileLength(f);
    if (L < 0) return kErrIo;
    int r = UpdateWavHeader(f, 4, static_cast<uint32_t>(L - 8));
    if (r != 0) return r;
    int sizeOffset = 42, headerLen = 46;
    if (!m_fmt18 && !m_hasFact) {
        sizeOffset = 40;
        headerLen = 44;
    } else if (m_fmt18 && m_hasFact) {
        sizeOffset = 54;
        headerLen = 58;
    } else if (!m_fmt18 && m_hasFact) {
        sizeOffset = 52;
        headerLen = 56;
    }
    const long D = L - headerLen;
    if (D < 1) return kErrIo;
    r = UpdateWavHeader(f, sizeOffset, static_cast<uint32_t>(D));
    std::fflush(f);
    return r;
}

template <class Fn>
int CQIXAeWavWriter::WithPath(const char* path, Fn fn) {
    if (!path) return kErrNullPath;
    if (!m_initialised) return kErrNotInit;
    FILE* f = std::fopen(path, "rb+");
    if (!f) f = std::fopen(path, "wb+");
    if (!f) return kErrNoFile;
    const int r = fn(f);
    std::fclose(f);
    return r;
}

int CQIXAeWavWriter::DumpDataToWavFile(FILE* f, const char* data, int bytes) {
    if (!f) return kErrNoFile;
    if (!m_initialised) return kErrNotInit;
    if (!data || bytes < 1) return kErrLength;
    return Append(f, static_cast<size_t>(bytes), [&](FILE* out) {
        return std::fwrite(data, 1, static_cast<size_t>(bytes), out) == static_cast<size_t>(bytes);
    });
}

int CQIXAeWavWriter::DumpDataToWavFile(const char* path, const char* data, int bytes) {
    return WithPath(path, [&](FILE* f) { return DumpDataToWavFile(f, data, bytes); });
}

int CQIXAeWavWriter::DumpDataToWavFile(FILE* f, const float* data, int count) {
    if (!f) return kErrNoFile;
    if (!m_initialised) return kErrNotInit;
    if (!data || count < 1) return kErrLength;
    const size_t n = static_cast<size_t>(count);
    if (m_dataFmt == DATA_FMT_FLOAT) {
        if (m_floatType != FLOAT_DATA_16BIT_SCALE && m_floatType != FLOAT_DATA_AS_IS) return 0;
        const bool scale = m_floatType == FLOAT_DATA_16BIT_SCALE;
        return Append(f, n * 4, [&](FILE* out) {
            if (!scale) return std::fwrite(data, 4, n, out) == n;
            float block[256];
            for (size_t i = 0; i < n;) {
                const size_t k = n - i < 256 ? n - i : 256;
                for (size_t j = 0; j < k; ++j) block[j] = data[i + j] * 3.0517578e-05f;
                if (std::fwrite(block, 4, k, out) != k) return false;
                i += k;
            }
            return true;
        });
    }
    if (m_dataFmt != DATA_FMT_PCM16) return 0;
    // A 16-bit file takes 16-bit samples: raw float bytes would be noise.
    return Append(f, n * 2, [&](FILE* out) {
        int16_t block[256];
        for (size_t i = 0; i < n;) {
            const size_t k = n - i < 256 ? n - i : 256;
            for (size_t j = 0; j < k; ++j) {
                const float v = data[i + j];
                const float r = std::isnan(v) ? 0.0f : std::nearbyint(v);
                block[j] = static_cast<int16_t>(r > 32767.0f ? 32767 : (r < -32768.0f ? -32768 : r));
            }
            if (std::fwrite(block, 2, k, out) != k) return false;
            i += k;
        }
        return true;
    });
}

int CQIXAeWavWriter::DumpDataToWavFile(const char* path, const float* data, int count) {
    return WithPath(path, [&](FILE* f) { return DumpDataToWavFile(f, data, count); });
}
