// libFuzzer driver: what an application hands to the exported watermark API.
// Ids of both kinds (any text, any blob room, null arguments) into
// Watermark_Parse; encoders created with any rate, channel count and
// organisation blob (parsed or raw bytes of any size); marks set from parsed
// or raw id blobs; levels of any bits; frames of float and 16-bit audio on
// any channel index, in place or not. A fresh encoder per input; every
// buffer is a heap block of exactly the size claimed, so ASan sees any access
// past it.
// Checks: Parse accepts exactly the documented forms, with the documented
// blob, and asks for the documented room; Initialize refuses exactly the
// documented arguments; a channel at or above the count passes audio through
// bit-exact; audio inside full scale stays finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "watermark/Watermark.h"

namespace {

constexpr size_t kMaxOps = 64;
constexpr int kMaxFrames = 120;   // process calls per input
constexpr int kMaxMarks = 2;      // Set_Mark builds tables (milliseconds each)

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The blob a text must give (empty when it is not acceptable): up to 100
// leading white-space characters skipped; kind 0 exactly 8-4-4-4-12 hex
// digits up to the end; kind 1 eight hex digits, then the end or white space,
// the first byte below 0x40.
std::vector<uint8_t> Expected(const char* text, uint32_t kind) {
    int skipped = 0;
    while (skipped < 100 && IsSpace(*text)) ++text, ++skipped;
    std::vector<uint8_t> blob;
    if (kind == 1) {
        for (int i = 0; i < 8; ++i)
            if (HexValue(text[i]) < 0) return {};
        if (text[8] != '\0' && !IsSpace(text[8])) return {};
        blob = {0xA5, 0x5A, 0x01, 0x08};
        for (int j = 0; j < 4; ++j) blob.push_back(static_cast<uint8_t>(HexValue(text[2 * j]) * 16 + HexValue(text[2 * j + 1])));
        if (blob[4] >= 0x40) return {};
        return blob;
    }
    std::vector<int> digits;
    for (int i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen) {
            if (text[i] != '-') return {};
        } else {
            const int v = HexValue(text[i]);
            if (v < 0) return {};
            digits.push_back(v);
        }
    }
    if (text[36] != '\0') return {};
    blob = {0xA5, 0x5A, 0x01, 0x14};
    for (size_t j = 0; j < 16; ++j) blob.push_back(static_cast<uint8_t>(digits[2 * j] * 16 + digits[2 * j + 1]));
    return blob;
}

// A blob of exactly `size` bytes on the heap (size 0 included).
std::unique_ptr<uint8_t[]> Block(const uint8_t* bytes, size_t size) {
    std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
    if (size) std::memcpy(b.get(), bytes, size);
    return b;
}

class Driver {
public:
    ~Driver() { Watermark_Encode_Destroy(m_handle); }
    Driver() = default;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void Parse(qix_fuzz::ByteReader& in) {
        static const uint32_t kKinds[] = {0, 1, 0, 1, 2, 0xFFFFFFFFu};
        const uint32_t kind = kKinds[in.Below(6)];
        size_t len = 0;
        const uint8_t* bytes = in.Bytes(in.U8(), len);
        std::unique_ptr<char[]> text(new char[len + 1]);  // terminated, exactly its length
        if (len) std::memcpy(text.get(), bytes, len);
        text[len] = '\0';
        const uint32_t room = in.Below(41);
        std::unique_ptr<uint8_t[]> blob(new uint8_t[room]);
        uint32_t size = room;
        const uint32_t nulls = in.Below(16);  // 1, 2, 4: null text, blob, size
        const int32_t r = Watermark_Parse((nulls & 1) ? nullptr : text.get(), kind, (nulls & 2) ? nullptr : blob.get(),
                                          (nulls & 4) ? nullptr : &size);
        if (kind > 1 || (nulls & 7) != 0) {
            QIX_FUZZ_CHECK(r == -3);
            return;
        }
        const uint32_t need = kind == 0 ? 20 : 8;
        if (room < need) {
            QIX_FUZZ_CHECK(r == -1 && size == need);
            return;
        }
        const std::vector<uint8_t> expected = Expected(text.get(), kind);
        QIX_FUZZ_CHECK(r == (expected.empty() ? -2 : 0));
        if (r != 0) return;
        QIX_FUZZ_CHECK(std::memcmp(blob.get(), expected.data(), need) == 0);
        (kind == 0 ? m_org : m_id).assign(blob.get(), blob.get() + need);
    }

    // A parsed blob, raw bytes of any size, or null.
    std::unique_ptr<uint8_t[]> BlobArg(qix_fuzz::ByteReader& in, const std::vector<uint8_t>& parsed, uint32_t& size,
                                       bool& null) {
        null = false;
        switch (in.Below(4)) {
            case 0:
            case 1:
                size = static_cast<uint32_t>(parsed.size());
                return Block(parsed.data(), parsed.size());
            case 2: {
                size_t len = 0;
                const uint8_t* bytes = in.Bytes(in.Below(41), len);
                size = static_cast<uint32_t>(len);
                return Block(bytes, len);
            }
            default:
                null = true;
                size = in.Below(41);
                return nullptr;
        }
    }

    void Initialize(qix_fuzz::ByteReader& in) {
        Watermark_Encode_Destroy(m_handle);
        m_handle = nullptr;
        static const uint32_t kRates[] = {48000, 16000, 48000, 16000, 44100, 8000, 0};
        const uint32_t rate = in.Below(8) < 7 ? kRates[in.Below(7)] : in.U32();
        const int32_t flags = in.Bool() ? 0 : in.I32();
        // Counts above 0x7FFFFFFF are refused before anything is allocated;
        // other large counts would only test the allocator.
        static const uint32_t kChannels[] = {1, 2, 1, 2, 3, 6, 0, 0x80000000u, 0xFFFFFFFFu};
        const uint32_t channels = kChannels[in.Below(9)];
        uint32_t size = 0;
        bool null = false;
        std::unique_ptr<uint8_t[]> org = BlobArg(in, m_org, size, null);
        m_handle = Watermark_Encode_Initialize(rate, flags, channels, null ? nullptr : org.get(), size);
        const bool valid = (rate == 16000 || rate == 48000) && channels >= 1 && channels <= 0x7FFFFFFFu && !null &&
                           size >= 20;
        QIX_FUZZ_CHECK((m_handle != nullptr) == valid);
        if (!m_handle) return;
        m_channels = channels;
        m_frame = rate == 16000 ? 160 : 480;
        m_tame = true;
        QIX_FUZZ_CHECK(Watermark_Encode_Get_Latency(m_handle) == (rate == 16000 ? 163 : 360));
        QIX_FUZZ_CHECK(Watermark_Encode_Get_Mark(m_handle) == 0);
    }

    void SetMark(qix_fuzz::ByteReader& in) {
        if (m_marks >= kMaxMarks) return;
        uint32_t size = 0;
        bool null = false;
        std::unique_ptr<uint8_t[]> id = BlobArg(in, m_id, size, null);
        const uint32_t extra = in.U32();
        const bool nullHandle = in.Below(8) == 0;
        void* h = nullHandle ? nullptr : m_handle;
        const int32_t r = Watermark_Encode_Set_Mark(h, null ? nullptr : id.get(), size, extra);
        if (h == nullptr || null || size < 8) {
            QIX_FUZZ_CHECK(r == -1);
            return;
        }
        ++m_marks;
        QIX_FUZZ_CHECK(r == 0 || r == -4);
    }

    void SetLevel(qix_fuzz::ByteReader& in) {
        static const float kLevels[] = {1.0f, 0.5f, 0.0f, 0.25f, 2.0f, -1.0f};
        const float level = in.Below(8) < 6 ? kLevels[in.Below(6)] : in.RawFloat();
        Watermark_Encode_Set_Level(m_handle, level);
    }

    void Process(qix_fuzz::ByteReader& in, bool fixed) {
        if (!m_handle || m_frames >= kMaxFrames) return;
        const uint32_t channel = in.Below(m_channels + 2);
        const int n = 1 + static_cast<int>(in.Below(6));
        const bool inPlace = in.Bool();
        const uint8_t kind = in.Below(4);  // 0 tone, 1 input bytes, 2 silence, 3 any float bits (float frames)
        const size_t len = static_cast<size_t>(m_frame);
        for (int f = 0; f < n && m_frames < kMaxFrames; ++f, ++m_frames) {
            std::unique_ptr<float[]> inF(new float[len]);
            std::unique_ptr<int16_t[]> inS(new int16_t[len]);
            for (size_t i = 0; i < len; ++i) {
                int16_t v = 0;
                if (kind == 0) v = static_cast<int16_t>(12000.0 * std::sin(0.07 * static_cast<double>(m_phase++)));
                if (kind == 1 || kind == 3) v = static_cast<int16_t>(in.U16());
                inS[i] = v;
                inF[i] = kind == 3 && !fixed ? in.RawFloat() : static_cast<float>(v) / 32768.0f;
                if (!(std::fabs(inF[i]) <= 1.0f)) m_tame = false;
            }
            if (fixed) {
                std::unique_ptr<int16_t[]> out(inPlace ? nullptr : new int16_t[len]);
                int16_t* o = inPlace ? inS.get() : out.get();
                std::unique_ptr<int16_t[]> copy = std::unique_ptr<int16_t[]>(new int16_t[len]);
                std::memcpy(copy.get(), inS.get(), len * sizeof(int16_t));
                QIX_FUZZ_CHECK(Watermark_Encode_Process_Block(m_handle, inS.get(), o, channel) == m_frame);
                if (channel >= m_channels) QIX_FUZZ_CHECK(std::memcmp(o, copy.get(), len * sizeof(int16_t)) == 0);
            } else {
                std::unique_ptr<float[]> out(inPlace ? nullptr : new float[len]);
                float* o = inPlace ? inF.get() : out.get();
                std::unique_ptr<float[]> copy(new float[len]);
                std::memcpy(copy.get(), inF.get(), len * sizeof(float));
                QIX_FUZZ_CHECK(Watermark_Encode_Process_Block_FP(m_handle, inF.get(), o, channel) == 0);
                if (channel >= m_channels) {
                    QIX_FUZZ_CHECK(std::memcmp(o, copy.get(), len * sizeof(float)) == 0);
                } else if (m_tame) {
                    for (size_t i = 0; i < len; ++i) QIX_FUZZ_CHECK(std::isfinite(o[i]));
                }
            }
        }
    }

    // Every call with a null handle (or null buffers) is refused quietly.
    void NullArguments() {
        float f[480] = {};
        int16_t s[480] = {};
        QIX_FUZZ_CHECK(Watermark_Encode_Get_Latency(nullptr) == 0);
        QIX_FUZZ_CHECK(Watermark_Encode_Get_Mark(nullptr) == 0);
        QIX_FUZZ_CHECK(Watermark_Encode_Process_Block_FP(nullptr, f, f, 0) == 0);
        QIX_FUZZ_CHECK(Watermark_Encode_Process_Block(nullptr, s, s, 0) == 0);
        QIX_FUZZ_CHECK(Watermark_Encode_Set_Mark(nullptr, nullptr, 0, 0) == -1);
        Watermark_Encode_Set_Level(nullptr, 0.5f);
        Watermark_Encode_Destroy(nullptr);
        if (m_handle) {
            QIX_FUZZ_CHECK(Watermark_Encode_Process_Block_FP(m_handle, nullptr, f, 0) == 0);
            QIX_FUZZ_CHECK(Watermark_Encode_Process_Block_FP(m_handle, f, nullptr, 0) == 0);
            QIX_FUZZ_CHECK(Watermark_Encode_Process_Block(m_handle, nullptr, s, 0) == 0);
        }
        const char* v = Watermark_Encode_Version();
        QIX_FUZZ_CHECK(v != nullptr && v[0] != '\0');
    }

    void Destroy() {
        Watermark_Encode_Destroy(m_handle);
        m_handle = nullptr;
    }

private:
    void* m_handle = nullptr;
    uint32_t m_channels = 0;
    int32_t m_frame = 0;
    bool m_tame = true;  // every sample so far finite and within full scale
    int m_frames = 0;
    int m_marks = 0;
    uint32_t m_phase = 0;
    std::vector<uint8_t> m_org = std::vector<uint8_t>(20, 0);
    std::vector<uint8_t> m_id = std::vector<uint8_t>(8, 0);
};

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    Driver d;
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Below(9)) {
            case 0:
            case 1: d.Parse(in); break;
            case 2: d.Initialize(in); break;
            case 3: d.SetMark(in); break;
            case 4: d.SetLevel(in); break;
            case 5: d.Process(in, false); break;
            case 6: d.Process(in, true); break;
            case 7: d.NullArguments(); break;
            default: d.Destroy(); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run(data, size);
    return 0;
}
