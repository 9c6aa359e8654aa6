/*
 * Fills the codec table through a helper that assigns members by name, so the rows do not depend
 * on the member order of the codec library's struct. The helper is not constexpr, so static
 * constructors in other source files must not count on finding the table filled.
 */
#include "foundation/CodecDescriptorTable.h"

namespace {

CodecDescriptor Row(uint32_t index, int32_t pltype, const char* plname, const char* payloadName, int32_t kind,
                    int32_t plfreq, int32_t pacsize, int32_t channels, int32_t rate) {
    CodecDescriptor c;
    c.pltype = pltype;
    c.plname = plname;
    c.payloadName = payloadName;
    c.kind = kind;
    c.plfreq = plfreq;
    c.pacsize = pacsize;
    c.channels = channels;
    c.rate = rate;
    c.bFlag = 0;
    c.index = index;
    return c;
}

}  // namespace

// The first argument repeats the row's position, so inserting a row means renumbering those after
// it and raising kCodecDescriptorCount. Payload names are not unique: "ITU_G722.1" stands in rows
// 8 and 9, which differ in type, plname and rate.
const CodecDescriptor CodecDescriptorTable[kCodecDescriptorCount] = {
    Row(0, 0, "QIXAE_G711_ULAW", "PCMU", 4, 8000, 160, 1, 64000),
    Row(1, 8, "QIXAE_G711_ALAW", "PCMA", 4, 8000, 160, 1, 64000),
    Row(2, 9, "QIXAE_G722", "ITU_G722", 8, 8000, 160, 1, 64000),
    Row(3, 102, "QIXAE_iLBC", "iLBC", 4, 8000, 240, 1, 13300),
    Row(4, 101, "QIXAE_OPUS", "OPUS", 4, 48000, 960, 1, 60000),
    Row(5, 13, "WebRTC_CNG_RFC3389", "CN", 2, 8000, 240, 1, 32000),
    Row(6, 113, "WebRTC_Redundancy", "red", 3, 8000, 0, 1, 2000),
    Row(7, 18, "QIXAE_G729_AB", "ITU_G729", 8, 8000, 160, 1, 8000),
    Row(8, 103, "QIXAE_G7221_24Kbps", "ITU_G722.1", 10, 16000, 320, 1, 24000),
    Row(9, 104, "QIXAE_G7221_32Kbps", "ITU_G722.1", 10, 16000, 320, 1, 32000),
    Row(10, 105, "QIXAE_ORBIAN_HP", "ORBIAN_HP", 9, 48000, 960, 1, 6000),
    Row(11, 106, "QIXAE_ORBIAN_ULP", "ORBIAN_ULP", 10, 48000, 960, 1, 6000),
    Row(12, 107, "QIXAE_G7222", "ITU_G722.2", 10, 16000, 320, 1, 6600),
};
