// libFuzzer driver: the saved optimal-AGC text and the microphone identifier
// (both application data) into the optimal-AGC parameter component, with
// microphone changes, look-ups, learning frames (figures from the input) and
// saves, on a fresh component and share per input.
//
// Under ASan the bytes of the text behind its usable length (stored length,
// terminator, 1023 characters) and of the identifier behind its terminator are
// poisoned while the component reads them, so an overread of the fields is
// caught although they lie inside the share.
// Checks: a look-up that finds the key found it inside the usable text and
// published finite values; the text changes only by a save, and a save leaves
// a terminated text of at most 1023 characters that ends with the
// microphone's entry and otherwise keeps (a subsequence of) the old text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "channel/AudioDataShare.h"
#include "processing/AudioAgcOptimalParamComponent.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QIX_FUZZ_ASAN 1
#endif
#ifdef QIX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#define QIX_POISON(p, n) __asan_poison_memory_region((p), (n))
#define QIX_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define QIX_POISON(p, n) ((void)(p), (void)(n))
#define QIX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using ulmarin::AudioAgcOptimalParamComponent;
using ulmarin::AudioDataShare;
using Opt = AudioAgcOptimalParamComponent;

constexpr size_t kField = 1024;
constexpr size_t kMaxOps = 64;
constexpr int kMaxFrames = 8000;  // frames per input, all ops together

// The usable text, computed here on its own: the stored length, the 1023
// characters and the first terminator bound it.
size_t UsableLength(const ulmarin::AudioAgcOptimaParamProperty& p) {
    size_t n = p.optimal_param_length;
    if (n > Opt::kTextCapacity) n = Opt::kTextCapacity;
    size_t i = 0;
    while (i < n && p.optimal_param_text[i] != '\0') ++i;
    return i;
}

bool IsKey(const char* k) {
    if (std::strlen(k) != Opt::kKeyLength) return false;
    for (size_t i = 0; i < Opt::kKeyLength; ++i) {
        const char c = k[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Figures of the AGCs: mostly small values on a 0.01 grid, sometimes any bits.
float Figure(qix_fuzz::ByteReader& in) {
    if (in.U8() < 0xF0) return static_cast<float>(static_cast<int16_t>(in.U16())) / 100.0f;
    return in.RawFloat();
}

// A field of 1024 bytes from the input: up to 1024 bytes, the rest zero or
// (no terminator) filled with 'x'.
void FillField(qix_fuzz::ByteReader& in, char* field, size_t& used) {
    const bool unterminated = in.Bool();
    const size_t want = in.U16() % (kField + 1);
    size_t len = 0;
    const uint8_t* bytes = in.Bytes(want, len);
    std::memset(field, unterminated ? 'x' : 0, kField);
    if (len) std::memcpy(field, bytes, len);
    used = len;
}

void SetText(qix_fuzz::ByteReader& in, AudioDataShare& s) {
    auto& p = s.agc_optimal_property;
    size_t len = 0;
    FillField(in, p.optimal_param_text, len);
    switch (in.Below(4)) {
        case 0: p.optimal_param_length = static_cast<uint32_t>(len); break;
        case 1: p.optimal_param_length = in.U32(); break;
        case 2: p.optimal_param_length = static_cast<uint32_t>(len) + in.U8(); break;
        default: p.optimal_param_length = in.U16() % 1100; break;
    }
}

void ChangeMic(qix_fuzz::ByteReader& in, AudioDataShare& s) {
    auto& p = s.agc_optimal_property;
    if (in.Bool()) {
        size_t len = 0;
        FillField(in, p.mic_device_id, len);
    }
    p.mic_device_changed = 1;
    p.mic_wait_frames = in.Below(4);
}

void SetLearning(qix_fuzz::ByteReader& in, AudioDataShare& s) {
    s.vad_result[0] = in.Bool() ? 0.9f : Figure(in);
    s.dagc_property.applied_gain = Figure(in);
    s.aagc_property.target_volume_db = Figure(in);
    s.aagc_property.adaptive_level = Figure(in);
    const uint8_t flags = in.U8();
    s.dagc_property.bnr_agc_enable = (flags & 1) != 0;
    s.aec_property.aec_state = (flags >> 1) & 1;
    s.dagc_v2_flag_2 = (flags >> 2) & 1;
    s.dagc_adaption_flag = (flags >> 3) & 1 ? 0 : 1;
    s.aagc_property.enable = (flags >> 4) & 1;
    if (s.aagc_property.enable) {
        s.aagc_property.max_volume_db = Figure(in);
        s.aagc_property.volume_step_db = Figure(in);
    }
}

bool Subsequence(const char* part, size_t partLen, const char* whole, size_t wholeLen) {
    size_t j = 0;
    for (size_t i = 0; i < partLen; ++i) {
        while (j < wholeLen && whole[j] != part[i]) ++j;
        if (j == wholeLen) return false;
        ++j;
    }
    return true;
}

class Driver {
public:
    Driver() : m_share(new AudioDataShare) { ulmarin::ZeroShare(*m_share); }
    ~Driver() {
        Unpoison();
        delete m_share;
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    AudioDataShare& Share() { return *m_share; }
    Opt& Component() { return m_opt; }

    // One frame: the steps of Process one by one (the reads of outside data
    // under poisoning), or Process itself.
    void Frame(bool whole) {
        auto& p = m_share->agc_optimal_property;
        char before[kField];
        std::memcpy(before, p.optimal_param_text, kField);
        const uint32_t beforeLength = p.optimal_param_length;
        const size_t beforeUsable = UsableLength(p);
        const bool lookUp = p.optimal_use_state == Opt::kUsePending;
        const bool changing = p.mic_device_changed != 0;

        if (whole) {
            m_opt.Process(*m_share);
        } else {
            Poison();
            m_opt.CheckMicDeviceStatus(*m_share);
            Unpoison();
            const bool pending = p.optimal_use_state == Opt::kUsePending;
            Poison();
            m_opt.GetAGCOptimalParamToUse(*m_share);
            Unpoison();
            if (pending) CheckLookUp(before, beforeUsable);
            m_opt.CalculateAGCOptimalParam(*m_share);
            m_opt.GetAGCOptimalParamToSave(*m_share);
        }
        // In a whole frame a look-up ran when one was pending or a change of
        // microphone completed (not a wait, not an empty identifier).
        const bool changed_mic = changing && p.mic_device_changed == 0 && p.mic_device_id[0] != '\0';
        if (whole && (lookUp || changed_mic) && p.optimal_use_state == Opt::kUseFound)
            CheckLookUp(before, beforeUsable);
        if (m_opt.Key()[0] != '\0') QIX_FUZZ_CHECK(IsKey(m_opt.Key()));

        const bool changed =
            std::memcmp(before, p.optimal_param_text, kField) != 0 || beforeLength != p.optimal_param_length;
        if (changed) CheckSave(before, beforeUsable);
    }

private:
    // The found key lies inside the usable text the look-up saw (a save in
    // the same frame may have changed it since), followed by ',', and the
    // values are finite.
    void CheckLookUp(const char* seen, size_t seenUsable) {
        auto& p = m_share->agc_optimal_property;
        QIX_FUZZ_CHECK(p.optimal_use_state == Opt::kUseFound || p.optimal_use_state == Opt::kUseNotFound);
        if (p.optimal_use_state != Opt::kUseFound) return;
        const std::string text(seen, seenUsable);
        const size_t at = text.find(m_opt.Key());
        QIX_FUZZ_CHECK(IsKey(m_opt.Key()));
        QIX_FUZZ_CHECK(at != std::string::npos);
        QIX_FUZZ_CHECK(at + Opt::kKeyLength + 1 < text.size() && text[at + Opt::kKeyLength] == ',');
        const Opt::OptimalValues v = m_opt.Published(*m_share);
        QIX_FUZZ_CHECK(std::isfinite(v.dagc_gain) && std::isfinite(v.analog_db) && std::isfinite(v.min_out_level));
    }

    void CheckSave(const char* before, size_t beforeUsable) {
        auto& p = m_share->agc_optimal_property;
        QIX_FUZZ_CHECK(p.optimal_save_state == Opt::kSaveReady);
        const size_t length = p.optimal_param_length;
        QIX_FUZZ_CHECK(length <= Opt::kTextCapacity);
        QIX_FUZZ_CHECK(p.optimal_param_text[length] == '\0');
        QIX_FUZZ_CHECK(std::strlen(p.optimal_param_text) == length);
        const std::string text(p.optimal_param_text, length);
        const std::string key = m_opt.Key();
        QIX_FUZZ_CHECK(IsKey(key.c_str()));
        QIX_FUZZ_CHECK(text.size() >= Opt::kMinEntryLength && text.back() == ';');
        // The last entry is the microphone's: key, three numbers, ';'.
        const size_t at = text.rfind(key);
        QIX_FUZZ_CHECK(at != std::string::npos);
        const std::string entry = text.substr(at);
        float a = 0, b = 0, c = 0;
        char tail = 0;
        QIX_FUZZ_CHECK(std::sscanf(entry.c_str() + Opt::kKeyLength, ",%f,%f,%f%c", &a, &b, &c, &tail) == 4 &&
                       tail == ';');
        QIX_FUZZ_CHECK(entry.find(';') == entry.size() - 1);
        QIX_FUZZ_CHECK(Subsequence(text.data(), at, before, beforeUsable));
    }

    // Bytes behind the usable text and behind the identifier's terminator.
    void Poison() {
        auto& p = m_share->agc_optimal_property;
        const size_t text = UsableLength(p) + 1;
        if (text < kField) QIX_POISON(p.optimal_param_text + text, kField - text);
        const size_t id = strnlen(p.mic_device_id, kField) + 1;
        if (id < kField) QIX_POISON(p.mic_device_id + id, kField - id);
    }
    void Unpoison() {
        auto& p = m_share->agc_optimal_property;
        QIX_UNPOISON(p.optimal_param_text, kField);
        QIX_UNPOISON(p.mic_device_id, kField);
    }

    AudioDataShare* m_share;
    Opt m_opt;
};

void Run(const uint8_t* data, size_t size) {
    qix_fuzz::ByteReader in(data, size);
    Driver d;
    AudioDataShare& s = d.Share();
    s.agc_optimal_property.enable = 1;
    SetText(in, s);
    ChangeMic(in, s);
    int frames = 0;
    for (size_t op = 0; op < kMaxOps && !in.Empty() && frames < kMaxFrames; ++op) {
        switch (in.Below(8)) {
            case 0: ChangeMic(in, s); break;
            case 1: SetLearning(in, s); break;
            case 2:
            case 3: {  // a run of frames; the first one step by step
                const int n = 1 + static_cast<int>(in.U16() % 3000);
                for (int i = 0; i < n && frames < kMaxFrames; ++i, ++frames) d.Frame(i > 0);
                break;
            }
            case 4: SetText(in, s); break;
            case 5:  // the values in use
                s.agc_optimal_property.dagc_optimal_gain = Figure(in);
                s.agc_optimal_property.optimal_analog_db = Figure(in);
                s.agc_optimal_property.optimal_min_out_level = Figure(in);
                break;
            case 6: {  // the channel hands a text over, or states from elsewhere
                static const uint32_t kStates[] = {0, 2, 3, 4, 5, 6, 7, 8};
                if (in.Bool())
                    s.agc_optimal_property.optimal_save_state = kStates[in.Below(8)];
                else
                    s.agc_optimal_property.optimal_use_state = kStates[in.Below(8)];
                break;
            }
            default: {  // an identifier of exactly its own length
                size_t len = 0;
                const uint8_t* bytes = in.Bytes(in.U16() % (kField + 1), len);
                char* id = new char[len + 1];
                if (len) std::memcpy(id, bytes, len);
                id[len] = '\0';
                Opt& opt = d.Component();
                const uint32_t r = opt.GetMicrophoneDeviceUUID(id);
                QIX_FUZZ_CHECK(r == 0);
                char key[Opt::kKeyLength + 1];
                const size_t hashed = strnlen(id, Opt::kKeyHashedBytes);
                Opt::MakeKey(id, hashed, key);
                QIX_FUZZ_CHECK(std::strcmp(key, opt.Key()) == 0);
                delete[] id;
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qix_fuzz::QuietTraces();
    Run(data, size);
    return 0;
}
