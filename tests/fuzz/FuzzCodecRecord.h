#pragma once
// A caller's codec record as the fuzz drivers read it: a row of the codec
// table with the fields the input chooses replaced,
// [row][which][(pacsize i32)][(plfreq i32)][(channels i8)][(rate i32)],
// which bit 0 pacsize, 1 plfreq, 2 channels, 3 rate; the other bits are the
// driver's (`which` receives the byte).
#include <cstdint>

#include "FuzzSupport.h"
#include "qixaecodec/QixAECodec.h"

namespace qix_fuzz {

inline tagQixAECodecInst CodecRecord(ByteReader& in, uint8_t& which) {
    int count = 0;
    QixAEGetSupportedCodecNum(&count);
    tagQixAECodecInst c;
    if (count > 0) EnumerateQixAECodec(&c, static_cast<int>(in.Below(static_cast<uint32_t>(count))));
    which = in.U8();
    if (which & 1) c.pacsize = in.I32();
    if (which & 2) c.plfreq = in.I32();
    if (which & 4) c.channels = static_cast<int8_t>(in.U8());
    if (which & 8) c.rate = in.I32();
    return c;
}

}  // namespace qix_fuzz
