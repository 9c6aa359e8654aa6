/*
 * Turns 20 ms frames of codebook indices into the bytes of a payload and back. A record's size
 * follows from its two levels and the copy bit, so the writer, the reader and the splitter all ask
 * qixae_orbian_record_bytes where a record ends, and no length field is needed. Packing sizes
 * every record before it writes the first byte; parsing has the splitter check the whole packet,
 * then reads the records it located. No state is kept between calls.
 */
#include "qixaecodec/QixAEOrbianPacket.h"

#include <cstring>

#include "qixaecodec/QixAECodec.h"

namespace {
constexpr int kIndexBits = 10;

bool LevelOk(int level) { return level >= 1 && level <= kQixAEOrbianMaxLevel; }

// The + 7 rounds the index bits up to whole bytes: levels 6 and 6 give 1 + 127 / 8 = 16, levels 1
// and 1 give 1 + 27 / 8 = 4.
int ContentBytes(int levelA, int levelB) { return 1 + (kIndexBits * (levelA + levelB) + 7) / 8; }

uint8_t RecordHeader(int levelA, int levelB, bool copy) {
    return static_cast<uint8_t>(0x80 | (copy ? 0x40 : 0) | (levelA << 3) | levelB);
}
}  // namespace

int qixae_orbian_record_bytes(int levelA, int levelB, bool copy) {
    if (!LevelOk(levelA) || !LevelOk(levelB)) return -1;
    const int content = ContentBytes(levelA, levelB);
    if (!copy) return content < kQixAEOrbianMinPrimaryBytes ? kQixAEOrbianMinPrimaryBytes : content;
    // Levels 2 and 3 need 8 bytes and become 9; levels 4 and 5 need 13, fit no size and are
    // refused, so the levels of a copy add up to 8 at most.
    for (int size : {7, 9, 12})
        if (content <= size) return size;
    return -1;
}

int qixae_orbian_write_record(const QixAEOrbianFrame& frame, bool copy, uint8_t* out, uint32_t cap) {
    const int la = frame.levels[0];
    const int lb = frame.levels[1];
    const int bytes = qixae_orbian_record_bytes(la, lb, copy);
    if (bytes < 0 || !out || cap < static_cast<uint32_t>(bytes)) return -1;
    // The loop below only sets bits, so without this old bits in out would survive in the indices
    // and the padding.
    std::memset(out, 0, static_cast<size_t>(bytes));
    out[0] = RecordHeader(la, lb, copy);
    // Counts bits from the start of the record, past the header byte: bit >> 3 is the byte, bit &
    // 7 the place in it. The second index starts at bit 18, which is bit 2 of byte 2.
    uint32_t bit = 8;
    for (int half = 0; half < 2; ++half) {
        for (int s = 0; s < frame.levels[half]; ++s) {
            const uint32_t v = frame.indices[half][s] & 0x3FFu;
            for (int b = 0; b < kIndexBits; ++b, ++bit)
                if (v >> b & 1u) out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] | (1u << (bit & 7)));
        }
    }
    return bytes;
}

int qixae_orbian_read_record(const uint8_t* rec, uint32_t len, QixAEOrbianFrame* frame, bool* copy) {
    if (!rec || len == 0 || !(rec[0] & 0x80)) return AUDIOCODEC_ERROR_BAD_PACKET;
    const bool isCopy = (rec[0] & 0x40) != 0;
    const int la = rec[0] >> 3 & 7;
    const int lb = rec[0] & 7;
    const int bytes = qixae_orbian_record_bytes(la, lb, isCopy);
    // The three-bit level fields can also hold 0 and 7, which the size call refuses. The padded
    // length must match exactly, but the padding bits are not checked.
    if (bytes < 0 || len != static_cast<uint32_t>(bytes)) return AUDIOCODEC_ERROR_BAD_PACKET;
    if (frame) {
        // Filled here and assigned whole, so indices beyond a half's level reach the caller as
        // zero.
        QixAEOrbianFrame f{};
        f.levels[0] = static_cast<uint8_t>(la);
        f.levels[1] = static_cast<uint8_t>(lb);
        uint32_t bit = 8;
        for (int half = 0; half < 2; ++half) {
            for (int s = 0; s < f.levels[half]; ++s) {
                uint32_t v = 0;
                for (int b = 0; b < kIndexBits; ++b, ++bit) v |= static_cast<uint32_t>(rec[bit >> 3] >> (bit & 7) & 1u) << b;
                f.indices[half][s] = static_cast<uint16_t>(v);
            }
        }
        *frame = f;
    }
    if (copy) *copy = isCopy;
    return AUDIOCODEC_OK;
}

int qixae_orbian_split(const uint8_t* packet, uint32_t len, QixAEOrbianPacketView* view) {
    if (!packet || len == 0 || len > static_cast<uint32_t>(kQixAEOrbianMaxPacketBytes))
        return AUDIOCODEC_ERROR_BAD_PACKET;
    const uint8_t h = packet[0];
    const int d = h >> 3 & 3;
    const int k = h & 7;
    // d needs no range check: its two bits stop at 3, the most copies the view has room for.
    if ((h & 0x80) || (h >> 5 & 3) != kQixAEOrbianVersion || k < 1 || k > kQixAEOrbianMaxPrimaries)
        return AUDIOCODEC_ERROR_BAD_PACKET;
    QixAEOrbianPacketView v{};
    v.copies = d;
    v.primaries = k;
    uint32_t pos = 1;
    for (int r = 0; r < d + k; ++r) {
        // Must come before the header byte is read; it also keeps len - pos below from wrapping.
        if (pos >= len) return AUDIOCODEC_ERROR_BAD_PACKET;
        const uint8_t rh = packet[pos];
        const bool copy = (rh & 0x40) != 0;
        // The copy bit has to agree with the record's position, so a copy behind a primary fails
        // the packet.
        if (!(rh & 0x80) || copy != (r < d)) return AUDIOCODEC_ERROR_BAD_PACKET;
        const int bytes = qixae_orbian_record_bytes(rh >> 3 & 7, rh & 7, copy);
        if (bytes < 0 || static_cast<uint32_t>(bytes) > len - pos) return AUDIOCODEC_ERROR_BAD_PACKET;
        v.records[r] = packet + pos;
        v.bytes[r] = static_cast<uint32_t>(bytes);
        pos += static_cast<uint32_t>(bytes);
    }
    if (pos != len) return AUDIOCODEC_ERROR_BAD_PACKET;
    if (view) *view = v;
    return AUDIOCODEC_OK;
}

int qixae_orbian_pack(const QixAEOrbianFrame* copies, int d, const QixAEOrbianFrame* primaries, int k,
                      uint8_t* out, uint32_t cap, uint32_t* outBytes) {
    if (d < 0 || d > kQixAEOrbianMaxCopies || k < 1 || k > kQixAEOrbianMaxPrimaries || !primaries ||
        (d > 0 && !copies) || !out)
        return AUDIOCODEC_ERROR_INVALIDARG;
    // This first pass checks and sums all records, so a bad level or a short buffer is reported
    // before out is touched.
    uint32_t total = 1;
    for (int r = 0; r < d + k; ++r) {
        const QixAEOrbianFrame& f = r < d ? copies[r] : primaries[r - d];
        const int bytes = qixae_orbian_record_bytes(f.levels[0], f.levels[1], r < d);
        if (bytes < 0) return AUDIOCODEC_ERROR_INVALIDARG;
        total += static_cast<uint32_t>(bytes);
    }
    if (total > cap) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    // Three copies and one primary give 0x20 | 0x18 | 1 = 0x39.
    out[0] = static_cast<uint8_t>(kQixAEOrbianVersion << 5 | d << 3 | k);
    uint32_t pos = 1;
    for (int r = 0; r < d + k; ++r) {
        const QixAEOrbianFrame& f = r < d ? copies[r] : primaries[r - d];
        pos += static_cast<uint32_t>(qixae_orbian_write_record(f, r < d, out + pos, cap - pos));
    }
    if (outBytes) *outBytes = pos;
    return AUDIOCODEC_OK;
}

int qixae_orbian_parse(const uint8_t* packet, uint32_t len, QixAEOrbianFrame* copies, int* d,
                       QixAEOrbianFrame* primaries, int* k) {
    QixAEOrbianPacketView v;
    const int r = qixae_orbian_split(packet, len, &v);
    if (r != AUDIOCODEC_OK) return r;
    for (int i = 0; i < v.copies + v.primaries; ++i) {
        QixAEOrbianFrame* dst = i < v.copies ? (copies ? copies + i : nullptr)
                                             : (primaries ? primaries + (i - v.copies) : nullptr);
        // The result can be dropped: the split has already checked this header and length by the
        // same rules. A null dst skips the frame.
        qixae_orbian_read_record(v.records[i], v.bytes[i], dst, nullptr);
    }
    if (d) *d = v.copies;
    if (k) *k = v.primaries;
    return AUDIOCODEC_OK;
}
