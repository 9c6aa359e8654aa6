/*
 * Turns weight images into model file bytes and checks such bytes again, with codec_tensor_table
 * as the shared description of both directions. On the way out, FillModel generates an image,
 * AddModelChunk cuts it into one record per tensor, and FileBuilder::Bytes lays out the headers
 * and data. On the way in, Parse walks the same layout into a FileInfo, which Dump prints and
 * VerifyProblems judges for completeness. The writer and Parse have to agree on header sizes,
 * little-endian fields and record numbering, so a change to one needs the matching change in the
 * other.
 */
#include "tn_model_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "speechcodec/modelfile/codec_model_file.h"
#include "tn_construct.h"

namespace tnmodel {
namespace {

void Put16(std::vector<unsigned char>& v, uint16_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}
void Put32(std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
// Each byte is widened to uint32_t before the shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// splitmix64: one independent stream per (seed, key), so a tensor's values do
// not depend on which other tensors a file holds.
class Rng {
public:
    // The key is added to a constant before the xor, so even seed 0 starts different keys from
    // different states.
    Rng(uint64_t seed, uint64_t key) : m_s(seed * 0x9e3779b97f4a7c15ull ^ (key + 0x632be59bd9b4e019ull)) {}
    uint64_t Next() {
        uint64_t z = (m_s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float Uniform() { return static_cast<float>(static_cast<double>(Next() >> 40) / 8388608.0 - 1.0); }

private:
    // Advances by a fixed odd step on each draw, so values depend on how many were drawn before:
    // reordering or adding draws changes a generated tensor.
    uint64_t m_s;
};

void StoreF(unsigned char* p, float v) { std::memcpy(p, &v, 4); }
void StoreI16(unsigned char* p, int16_t v) { std::memcpy(p, &v, 2); }

// Float codebook of VQ stage s (0..5), dimension-major: component k of
// codeword j at k * 1024 + j. The same for compression and decompression.
std::vector<float> StageCodebook(uint64_t seed, int stage) {
    std::vector<float> cb(static_cast<size_t>(kVqDim) * kVqEntries);
    // The key base lies above 16 bits while tensor indices are stored in 16, so these streams stay
    // apart from the per-tensor ones FillModel keys by index.
    Rng rng(seed, 0x5651000u + static_cast<uint64_t>(stage));
    // Stage 0 spans [-1, 1), stage 3 [-0.125, 0.125).
    const float amp = std::ldexp(1.0f, -stage);   // later stages code smaller residuals
    for (float& x : cb) x = amp * rng.Uniform();
    return cb;
}

// Both quantiser models rebuild the same six codebooks from the seed alone, so an index found with
// the compression image names the same codeword in the decompression image, even when the two are
// filled in separate calls. Any model other than CODEC_MODEL_VQD gets the compression layout, so
// the caller must pass only these two.
void FillConsistentVq(codec_model_index model, uint64_t seed, unsigned char* image) {
    VqCodebooks cbs;
    for (int s = 0; s < kVqStages; ++s) cbs.push_back(StageCodebook(seed, s));
    if (model == CODEC_MODEL_VQD) WriteVqDecompression(cbs, image);
    else WriteVqCompression(cbs, image);
}

// Number of inputs summed into one output: taps times input channels for a convolution, so 7 taps
// over 1 channel give 7. A result of 0 means the kind has no fan-in, and FillModel then uses a
// fixed amplitude.
uint32_t FanIn(const codec_tensor_entry& t) {
    switch (t.kind) {
    case CODEC_TENSOR_CONV:
    case CODEC_TENSOR_TCONV: return static_cast<uint32_t>(t.dims[1]) * t.dims[2];
    case CODEC_TENSOR_DENSE: return t.dims[2];
    case CODEC_TENSOR_SMOOTH: return t.dims[1];
    default: return 0;
    }
}

}  // namespace

void FileBuilder::AddChunk(uint32_t model_id, std::vector<Record> records) {
    m_chunks.push_back({model_id, std::move(records)});
}

// Chunks and records come out in the order they were added. Nothing is checked here, so a builder
// with no chunks gives just the file header with a total of 0.
std::vector<unsigned char> FileBuilder::Bytes() const {
    std::vector<unsigned char> body;
    for (const Chunk& c : m_chunks) {
        // The payload size precedes the records in the file, so it is summed first; it counts
        // record headers and data but not the chunk header.
        uint32_t payload = 0;
        for (const Record& r : c.records) payload += kCodecRecordHeaderSize + static_cast<uint32_t>(r.data.size());
        body.insert(body.end(), {'T', 'N', '_', 'M', 'O', 'D', 'E', 'L'});
        Put32(body, kCodecFileMarker);
        Put32(body, payload);
        Put32(body, c.id);
        // Zero padding brings the chunk header to 8 + 4 + 4 + 4 + 68 = 88 bytes, which has to
        // equal the kCodecChunkHeaderSize that Parse steps over.
        body.resize(body.size() + 68, 0);
        for (const Record& r : c.records) {
            Put16(body, r.index);
            Put16(body, r.type);
            Put32(body, static_cast<uint32_t>(r.data.size()));
            Put32(body, r.offset);
            body.insert(body.end(), r.data.begin(), r.data.end());
        }
    }
    std::vector<unsigned char> out = {'T', 'N', '_', 'R', 'I', 'F', 'F', ' '};
    Put32(out, kCodecFileMarker);
    // The total leaves out the file header itself; Parse adds kCodecFileHeaderSize back to find
    // the end.
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void FillModel(codec_model_index model, const FillSpec& fill_spec, unsigned char* image) {
    const codec_model_entry& me = codec_tensor_table.models[model];
    // Clearing first gives bytes outside every tensor a defined value, and is already the whole
    // job for Fill::kZero.
    std::memset(image, 0, me.size);
    if (fill_spec.policy == Fill::kZero) return;
    const bool vq = model == CODEC_MODEL_VQC || model == CODEC_MODEL_VQD;
    // For the other models this policy falls through to the random fill below.
    if (fill_spec.policy == Fill::kConsistentVq && vq) {
        FillConsistentVq(model, fill_spec.seed, image);
        return;
    }
    for (uint32_t i = me.first_tensor; i < static_cast<uint32_t>(me.first_tensor) + me.tensor_count; ++i) {
        const codec_tensor_entry& t = codec_tensor_table.tensors[i];
        unsigned char* p = image + t.offset;
        // Keyed by the index in the whole table, not within the model, so equal-shaped tensors of
        // two models still differ.
        Rng rng(fill_spec.seed, i);
        if (t.kind == CODEC_TENSOR_CB_INT16) {
            // The constant is rounded and then clamped to the int16 range: 0.4 becomes 0, and
            // 40000 becomes 32767. Random entries take the top 16 bits of a draw and so span the
            // full range.
            const long c = std::lround(fill_spec.constant);
            const int16_t k = static_cast<int16_t>(c > 32767 ? 32767 : (c < -32768 ? -32768 : c));
            for (uint32_t e = 0; e < t.bytes / 2; ++e)
                StoreI16(p + 2 * e, fill_spec.policy == Fill::kConstant ? k : static_cast<int16_t>(rng.Next() >> 48));
            continue;
        }
        // A fan-in of 12 gives an amplitude of sqrt(3 / 12) = 0.5.
        const uint32_t fan = FanIn(t);
        // Uniform on [-a, a] has std a / sqrt(3): a = sqrt(3 / fan-in) gives 1 / sqrt(fan-in).
        const float amp = fan ? std::sqrt(3.0f / static_cast<float>(fan))
                              : (t.kind == CODEC_TENSOR_BIAS ? 0.05f : 1.0f);
        for (uint32_t e = 0; e < t.bytes / 4; ++e) {
            float v = fill_spec.constant;
            if (fill_spec.policy != Fill::kConstant) {
                v = amp * rng.Uniform();
                // Scales and norms come from a peak magnitude and a sum of squares in
                // WriteVqCompression, so random ones are kept non-negative too. A constant fill is
                // stored with its sign.
                if (t.kind == CODEC_TENSOR_SCALE || t.kind == CODEC_TENSOR_NORM) v = std::fabs(v);
            }
            StoreF(p + 4 * e, v);
        }
    }
}

// The skip list holds table-wide tensor indices, and a skipped tensor gets no record at all, which
// Parse later lists as missing.
void AddModelChunk(FileBuilder& file, codec_model_index model, const unsigned char* image,
                   const std::vector<uint16_t>& skip) {
    const codec_model_entry& me = codec_tensor_table.models[model];
    std::vector<Record> records;
    for (uint32_t i = me.first_tensor; i < static_cast<uint32_t>(me.first_tensor) + me.tensor_count; ++i) {
        bool skipped = false;
        for (uint16_t s : skip) skipped = skipped || s == i;
        if (skipped) continue;
        const codec_tensor_entry& t = codec_tensor_table.tensors[i];
        Record r;
        // Numbered by position among the records written, since Parse demands 0, 1, 2 and so on
        // without gaps: leaving out the second of three tensors gives records 0 and 1.
        r.index = static_cast<uint16_t>(records.size());
        r.type = t.kind == CODEC_TENSOR_CB_INT16 ? kTypeInt16 : kTypeFloat32;
        r.offset = t.offset;
        r.data.assign(image + t.offset, image + t.offset + t.bytes);
        records.push_back(std::move(r));
    }
    file.AddChunk(me.id, std::move(records));
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so the file is closed even after a short write; its
    // result counts because buffered data may only fail to reach the disk at this point.
    return std::fclose(f) == 0 && ok;
}

bool ReadBytes(const std::string& path, std::vector<unsigned char>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes as they were,
    // while a read error leaves the part read so far.
    bytes->clear();
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart before the
    // stream is closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Stops at the first error and returns what was read up to there, so Dump can still show the
// chunks before the fault.
FileInfo Parse(const std::vector<unsigned char>& bytes) {
    FileInfo info;
    const size_t n = bytes.size();
    const unsigned char* b = bytes.data();
    if (n < kCodecFileHeaderSize || std::memcmp(b, "TN_RIFF ", 8) != 0) {
        info.error = "no TN_RIFF header";
        return info;
    }
    if (Get32(b + 8) != kCodecFileMarker) {
        info.error = "file marker is not 0x12345678";
        return info;
    }
    // Held in 64 bits so that adding the header size to a total near 2^32 cannot wrap past the
    // length test. Bytes after the total are ignored.
    const uint64_t total = Get32(b + 12);
    if (kCodecFileHeaderSize + total > n) {
        info.error = "total runs past the end of the file";
        return info;
    }
    uint64_t pos = kCodecFileHeaderSize;
    const uint64_t end = kCodecFileHeaderSize + total;
    // pos never exceeds end here, which keeps the unsigned end - pos from wrapping.
    while (pos < end) {
        if (end - pos < kCodecChunkHeaderSize || std::memcmp(b + pos, "TN_MODEL", 8) != 0) {
            info.error = "chunk header short or without TN_MODEL at byte " + std::to_string(pos);
            return info;
        }
        if (Get32(b + pos + 8) != kCodecFileMarker) {
            info.error = "chunk marker is not 0x12345678 at byte " + std::to_string(pos);
            return info;
        }
        ChunkInfo c;
        c.payload = Get32(b + pos + 12);
        c.id = Get32(b + pos + 16);
        c.model = -1;
        for (int m = 0; m < CODEC_MODEL_COUNT; ++m)
            if (codec_tensor_table.models[m].id == c.id) c.model = m;
        pos += kCodecChunkHeaderSize;
        if (end - pos < c.payload) {
            info.error = "chunk payload runs past the total";
            info.chunks.push_back(c);
            return info;
        }
        const uint64_t chunk_end = pos + c.payload;
        // One flag per byte of the model's image, set as records land on it. A chunk of unknown id
        // has no image, so its records are not read and its payload is stepped over.
        std::vector<bool> cover(c.model >= 0 ? codec_tensor_table.models[c.model].size : 0, false);
        while (c.model >= 0 && pos < chunk_end) {
            if (chunk_end - pos < kCodecRecordHeaderSize) {
                info.error = "record header short";
                break;
            }
            RecordInfo r;
            r.index = Get16(b + pos);
            r.type = Get16(b + pos + 2);
            r.count = Get32(b + pos + 4);
            r.offset = Get32(b + pos + 8);
            r.tensor = -1;
            const codec_model_entry& me = codec_tensor_table.models[c.model];
            // Matched by offset and size because the record index shifts when tensors are skipped.
            // A record that matches no tensor keeps -1 and is still accepted if it lies inside the
            // image.
            for (uint32_t i = me.first_tensor; i < static_cast<uint32_t>(me.first_tensor) + me.tensor_count; ++i)
                if (codec_tensor_table.tensors[i].offset == r.offset && codec_tensor_table.tensors[i].bytes == r.count)
                    r.tensor = static_cast<int>(i);
            // Stored before the checks so that Dump also lists the record that failed.
            c.records.push_back(r);
            pos += kCodecRecordHeaderSize;
            if (r.index != c.records.size() - 1) info.error = "record index out of sequence";
            else if (r.type == 2 || r.type > 4) info.error = "record type " + std::to_string(r.type) + " rejected";
            else if (static_cast<uint64_t>(r.offset) + r.count > me.size) info.error = "record outside its buffer";
            else if (chunk_end - pos < r.count) info.error = "record data overruns its chunk";
            if (!info.error.empty()) break;
            // Must follow the range checks above, since offset + k indexes cover directly.
            for (uint32_t k = 0; k < r.count; ++k) cover[r.offset + k] = true;
            pos += r.count;
        }
        if (c.model >= 0) {
            const codec_model_entry& me = codec_tensor_table.models[c.model];
            for (uint32_t i = me.first_tensor; i < static_cast<uint32_t>(me.first_tensor) + me.tensor_count; ++i) {
                const codec_tensor_entry& t = codec_tensor_table.tensors[i];
                bool all = true;
                // A tensor counts as present only if every byte was covered, whether by one record
                // or by several.
                for (uint32_t k = 0; k < t.bytes && all; ++k) all = cover[t.offset + k];
                if (!all) c.missing.push_back(static_cast<uint16_t>(i));
            }
        }
        info.chunks.push_back(std::move(c));
        if (!info.error.empty()) return info;
        pos = chunk_end;
    }
    return info;
}

std::string Dump(const FileInfo& info) {
    std::ostringstream o;
    for (const ChunkInfo& c : info.chunks) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08x", c.id);
        o << "chunk " << id << " "
          << (c.model >= 0 ? codec_tensor_table.models[c.model].descriptor : "(no model of the codec; skipped)")
          << " payload " << c.payload << " records " << c.records.size() << "\n";
        for (const RecordInfo& r : c.records) {
            o << "  record " << r.index << " type " << r.type << " offset " << r.offset << " bytes " << r.count << " "
              << (r.tensor >= 0 ? codec_tensor_table.tensors[r.tensor].name : "(no tensor)") << "\n";
        }
        if (c.model >= 0) {
            o << "  coverage " << (codec_tensor_table.models[c.model].tensor_count - c.missing.size()) << "/"
              << codec_tensor_table.models[c.model].tensor_count << " tensors";
            for (uint16_t m : c.missing) o << " -" << codec_tensor_table.tensors[m].name;
            o << "\n";
        }
    }
    if (!info.error.empty()) o << "error: " << info.error << "\n";
    return o.str();
}

// Returns an empty string when there is nothing to report. A parse error is reported alone,
// because parsing stopped there and later models would appear missing merely for not having been
// reached.
std::string VerifyProblems(const FileInfo& info) {
    if (!info.error.empty()) return "malformed: " + info.error;
    std::string out;
    bool seen[CODEC_MODEL_COUNT] = {};
    for (const ChunkInfo& c : info.chunks) {
        // Chunks of unknown id are tolerated, not reported.
        if (c.model < 0) continue;
        seen[c.model] = true;
        for (uint16_t m : c.missing) out += std::string("missing tensor ") + codec_tensor_table.tensors[m].name + "\n";
    }
    for (int m = 0; m < CODEC_MODEL_COUNT; ++m)
        if (!seen[m]) out += std::string("no chunk for ") + codec_tensor_table.models[m].descriptor + "\n";
    return out;
}

}  // namespace tnmodel
