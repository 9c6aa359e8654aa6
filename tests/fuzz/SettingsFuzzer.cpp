// libFuzzer driver: settings text into the default-settings loader and the
// JSON accessor, then a program of edits over the parsed values.
//
// Input: the settings text, optionally followed by a zero byte and edit
// operations. The text is loaded as the settings text (plain and forced
// load, dump, section check), walked member by member through jsonHelper's
// typed reads, and checked to serialise stably. The edits work on a few
// values (the parsed text and values of other kinds) through references kept
// in registers: indexing for writing, assigning, moving, clearing, reading.
// A reference stays usable until a value it lies inside is changed, as for
// any container; ASan reports one that dangles before that.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/jsonHelper.h"
#include "moru/MrSystem.h"
#include "stovara/json.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t kMaxOps = 2000;

void Touch(const jsonHelper& h) {
    unsigned sum = static_cast<unsigned>(h.ToInt(1)) + h.ToUnsignedInt(2u);
    sum += (h.ToFloat(3.0f) > 0) + (h.ToDouble(4.0) > 0) + h.ToBool(true) + h.IsValid();
    sum += static_cast<unsigned>(h.ToString("d").size());
    volatile unsigned sink = sum;
    (void)sink;
}

// Every member through jsonHelper's indexing and typed reads.
void Walk(const json::Value& v, int depth) {
    if (depth > kMaxDepth) return;
    jsonHelper h(v);
    Touch(h);
    Touch(h["missing"]);
    Touch(h[static_cast<const char*>(nullptr)]);
    if (v.GetType() == json::ObjectVal) {
        const json::Object o = h.ToObject();
        for (const auto& m : o) {
            Touch(h[m.first]);
            Walk(m.second, depth + 1);
        }
    } else if (v.GetType() == json::ArrayVal) {
        const json::Array a = h.ToArray();
        for (const auto& e : a) Walk(e, depth + 1);
        const json::Value& c = v;
        Touch(jsonHelper(c[a.size()]));
        Touch(jsonHelper(c[-1]));
    }
}

void LoadSettings(const std::string& text) {
    const char* saved = __settings;
    __settings = text.c_str();
    CAudioDefaultSettings s(7);
    s.load(false);
    s.load(true);
    s.printSettings();
    json::Value debug;
    s.CheckSectionStateFromFile(text.c_str(), debug);
    volatile unsigned sink = static_cast<unsigned>(s.getCaptureSampleRate()) +
                             static_cast<unsigned>(s.getPlaybackSampleRate()) + (s.getInputGain() > 1.0f);
    (void)sink;
    __settings = saved;
}

// A register: where a reference came from (root and the steps taken), so
// the edits know which references a change ends.
struct Reg {
    json::Value* v = nullptr;
    std::vector<std::string> path;
};

bool IsPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() > b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

class Editor {
public:
    explicit Editor(const json::Value& parsed) {
        m_roots[0] = parsed;
        m_roots[1] = json::Value(5);
        m_roots[2] = json::Value("text");
        m_roots[3] = json::Value();
        m_roots[4] = json::Value(true);
        m_roots[5] = json::Value(json::Array(parsed));
    }

    void Run(qix_fuzz::ByteReader& in) {
        for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
            const uint8_t code = in.U8();
            Reg& d = m_regs[(code >> 4) & 3];
            Reg& s = m_regs[(code >> 6) & 3];
            switch (code & 15) {
                case 0: {
                    const uint32_t k = in.Below(kRoots);
                    d.v = &m_roots[k];
                    d.path = {std::to_string(k)};
                    break;
                }
                case 1:
                case 2: {
                    if (!s.v) break;
                    const std::string key = Key(in);
                    Changed(s.path);
                    std::vector<std::string> path = s.path;
                    path.push_back("k" + key);
                    json::Value& r = (code & 1) ? (*s.v)[key] : (*s.v)[key.c_str()];
                    d.v = &r;
                    d.path = std::move(path);
                    break;
                }
                case 3: {
                    if (!s.v) break;
                    const size_t index = Index(in);
                    Changed(s.path);
                    std::vector<std::string> path = s.path;
                    path.push_back("i" + std::to_string(index));
                    json::Value& r = in.Bool() ? (*s.v)[index] : (*s.v)[static_cast<int>(index)];
                    d.v = &r;
                    d.path = std::move(path);
                    break;
                }
                case 4:
                    if (!d.v) break;
                    Changed(d.path);
                    *d.v = Scalar(in);
                    break;
                case 5: {
                    if (!d.v || !s.v) break;
                    const json::Value* from = s.v;  // may lie inside d: copied before d changes
                    Changed(d.path);
                    *d.v = *from;
                    break;
                }
                case 6: {
                    // Not into a value inside the one moved (as for any container).
                    if (!d.v || !s.v || IsPrefix(s.path, d.path)) break;
                    json::Value* from = s.v;
                    const std::vector<std::string> fromPath = s.path;
                    Changed(d.path);
                    Changed(fromPath);
                    *d.v = std::move(*from);
                    break;
                }
                case 7:
                    if (!d.v) break;
                    Changed(d.path);
                    d.v->Clear();
                    break;
                case 8:
                    if (d.v) Read(in, *d.v);
                    break;
                case 9: {
                    if (!d.v) break;
                    // Copies through the container views, edited and put back.
                    json::Object o(*d.v);
                    const std::string key = Key(in);
                    o[key] = Scalar(in);
                    o.erase(Key(in));
                    json::Array a(*d.v);
                    const size_t index = Index(in);
                    a[index] = Scalar(in);
                    Changed(d.path);
                    *d.v = in.Bool() ? json::Value(o) : json::Value(a);
                    break;
                }
                default:
                    if (d.v) Read(in, *d.v);
                    break;
            }
        }
        for (const auto& r : m_roots) Walk(r, 0);
    }

private:
    static constexpr uint32_t kRoots = 6;

    // A change to the value at `path` ends the references inside it.
    void Changed(const std::vector<std::string>& path) {
        for (auto& r : m_regs) {
            if (r.v && r.path.size() > path.size() && IsPrefix(path, r.path)) {
                r.v = nullptr;
                r.path.clear();
            }
        }
    }

    static std::string Key(qix_fuzz::ByteReader& in) {
        static const char* const kKeys[] = {"a", "b", "", "AudioEngineSettings", "MACOS", "Default", "Settings"};
        const uint32_t k = in.Below(9);
        if (k < 7) return kKeys[k];
        size_t len = 0;
        const uint8_t* p = in.Bytes(in.Below(12), len);
        return std::string(reinterpret_cast<const char*>(p), len);
    }

    static size_t Index(qix_fuzz::ByteReader& in) {
        // Small, or far past the growth limit (growing to the limit itself
        // would cost the run a second per input).
        if (in.Below(4) == 0) return (static_cast<size_t>(in.U32()) | (1u << 21)) << (in.Below(2) * 32);
        return in.U8() % 16;
    }

    static json::Value Scalar(qix_fuzz::ByteReader& in) {
        switch (in.Below(8)) {
            case 0: return json::Value(in.I32());
            case 1: {
                const unsigned long long hi = in.U32();
                return json::Value(hi << 32 | in.U32());
            }
            case 2: return json::Value(in.RawFloat());
            case 3: return json::Value(static_cast<double>(in.RawFloat()));
            case 4: return json::Value(in.Bool());
            case 5: return json::Value(Key(in));
            case 6: return json::Value(json::Object());
            default: return json::Value(json::Array());
        }
    }

    static void Read(qix_fuzz::ByteReader& in, const json::Value& v) {
        using U = unsigned long long;
        U sum = static_cast<U>(v.ToInt()) + static_cast<U>(v.ToInt64()) + v.ToUInt() + v.ToUInt64();
        sum += (v.ToFloat() != 0) + (v.ToDouble() != 0) + v.ToBool() + v.ToString().size() + v.size();
        sum += v.HasKey(Key(in));
        sum += static_cast<U>(v[Key(in)].GetType());
        sum += static_cast<U>(v[Index(in)].GetType());
        sum += json::Serialize(v).size() + v.ToObject().size() + v.ToArray().size() + (v == v);
        volatile U sink = sum;
        (void)sink;
        Touch(jsonHelper(v)[Key(in)]);
    }

    json::Value m_roots[kRoots];
    Reg m_regs[4];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        qix_fuzz::QuietTraces();
        tav_set_devicemodel("MacBookPro18,3");
        return true;
    }();
    (void)init;
    size_t textLen = 0;
    while (textLen < size && data[textLen] != 0) ++textLen;
    const std::string text(reinterpret_cast<const char*>(data), textLen);

    LoadSettings(text);

    const json::Value parsed = json::Deserialize(text);
    Walk(parsed, 0);
    // What Serialize writes reads back as the same value and the same text.
    const std::string once = json::Serialize(parsed);
    const json::Value again = json::Deserialize(once);
    QIX_FUZZ_CHECK(json::Serialize(again) == once);

    qix_fuzz::ByteReader edits(data + textLen, size - textLen);
    edits.U8();  // the zero byte
    Editor(parsed).Run(edits);
    return 0;
}
