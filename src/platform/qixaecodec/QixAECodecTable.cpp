/*
 * Keeps the codec rows in one constant array and copies a chosen row into the caller's descriptor.
 * Rows are looked up by position, not by payload type, so reordering them changes what an index
 * means to callers.
 */
#include "qixaecodec/QixAECodecTable.h"

// The header constant fixes the length: an extra row here fails to compile unless it is raised,
// while a missing row would be zero-filled.
const QixAECodecTableRow kQixAECodecTableRows[kQixAECodecTableRowCount] = {
    {0, "QIXAE_G711_ULAW", "PCMU", 4, 8000, 160, 1, 64000},
    {8, "QIXAE_G711_ALAW", "PCMA", 4, 8000, 160, 1, 64000},
    {9, "QIXAE_G722", "ITU_G722", 8, 8000, 160, 1, 64000},
    {102, "QIXAE_iLBC", "iLBC", 4, 8000, 240, 1, 13300},
    {101, "QIXAE_OPUS", "OPUS", 4, 48000, 960, 1, 60000},
    {13, "WebRTC_CNG_RFC3389", "CN", 2, 8000, 240, 1, 32000},
    {113, "WebRTC_Redundancy", "red", 3, 8000, 0, 1, 2000},
    {18, "QIXAE_G729_AB", "ITU_G729", 8, 8000, 160, 1, 8000},
    {103, "QIXAE_G7221_24Kbps", "ITU_G722.1", 10, 16000, 320, 1, 24000},
    {104, "QIXAE_G7221_32Kbps", "ITU_G722.1", 10, 16000, 320, 1, 32000},
    {105, "QIXAE_ORBIAN_HP", "ORBIAN_HP", 9, 48000, 960, 1, 6000},
    {106, "QIXAE_ORBIAN_ULP", "ORBIAN_ULP", 10, 48000, 960, 1, 6000},
    {107, "QIXAE_G7222", "ITU_G722.2", 10, 16000, 320, 1, 6600},
};

bool QixAECodecTableFill(int index, tagQixAECodecInst* out) {
    if (!out || index < 0 || index >= kQixAECodecTableRowCount) return false;
    const QixAECodecTableRow& r = kQixAECodecTableRows[index];
    out->pltype = r.pltype;
    out->plname = r.plname;
    out->payloadName = r.payloadName;
    out->kind = r.kind;
    out->plfreq = r.plfreq;
    out->pacsize = r.pacsize;
    out->channels = r.channels;
    out->rate = r.rate;
    out->bFlag = 0;
    // Records the position: index 3 gives payload type 102 and index 3.
    out->index = static_cast<uint32_t>(index);
    return true;
}
