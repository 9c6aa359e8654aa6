#pragma once
// The 13 codec rows the library enumerates. Plain constant data (constant
// initialised, so safe to read from other libraries' static constructors);
// the engine's own table is built from these rows.
//
// Threads: any thread may read the rows and call QixAECodecTableFill, which
// writes only the caller's descriptor.
//
//   tagQixAECodecInst opus;
//   QixAECodecTableFill(4, &opus);   // row 4: Opus, 48 kHz
#include "qixaecodec/QixAECodec.h"

struct QixAECodecTableRow {
    int32_t pltype;
    const char* plname;       // codec id text
    const char* payloadName;  // RTP payload name
    int32_t kind;
    int32_t plfreq;
    int32_t pacsize;
    int32_t channels;
    int32_t rate;
};

constexpr int kQixAECodecTableRowCount = 13;
extern const QixAECodecTableRow kQixAECodecTableRows[kQixAECodecTableRowCount];

// Fills a descriptor from row `index` (0..12); false when out of range.
bool QixAECodecTableFill(int index, tagQixAECodecInst* out);
