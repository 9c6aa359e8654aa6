#pragma once
// Records the codec channels keep or exchange besides the codec library's
// own (tagQixAECodecInst, tagQixAEEncodePara, tagQixAEDecodePara and
// tagQixAECodecStatistics live in qixaecodec/QixAECodec.h; the channels'
// per-second report QixAEChannelMetricsInfo in the metrics store's header).
//
// Rules:
//  1. Plain records: whoever holds one owns it; nothing here is thread safe.
//  2. A Channel_DumpAttr belongs to its channel and is touched only under the
//     channel's dump lock (CQixAeAudioChannel::Dumpdata / StopDumpdata).
//  3. QixAeSendCodecInfo leaves the process through the statistics entity
//     as 28 bytes; its layout is fixed and checked below.
//
//   Channel_DumpAttr attr;            // 1 channel, 16000 Hz, 16 bits, no name
//   attr.m_strDumpName = "denoisedata";
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "qixaecodec/QixAECodec.h"

class CUlmarinDataDumpFile;

// Channel kinds GetType reports.
enum QixAeCodecChannelType : uint32_t {
    kQixAeCodecChannelBase = 0,
    kQixAeCodecChannelPlayback = 1,     // receive channel
    kQixAeCodecChannelRecord = 2,       // send channel
    kQixAeCodecChannelLoopbackRecord = 3,
};

// Channel status: 0 idle, 1 started, 2 paused.
enum QixAeCodecChannelStatus : uint32_t {
    kQixAeChannelIdle = 0,
    kQixAeChannelStarted = 1,
    kQixAeChannelPaused = 2,
};

// One dump stream of a channel: its file (opened on the first block), a flag
// remembering a failed open until the dump is stopped, the file header and
// the name the file is opened with.
struct Channel_DumpAttr {
    Channel_DumpAttr() {
        m_header.channels = 1;
        m_header.sampleRate = 16000;  // Hz
        m_header.bitsPerSample = 16;
        m_header.callId = 0;
    }
    CUlmarinDataDumpFile* m_pDumpfile = nullptr;
    uint8_t m_bOpenFailed = 0;
    tagHeader4DumpfileName m_header;
    std::string m_strDumpName;
};

// Send-codec record handed to the statistics entity (28 bytes).
struct QixAeSendCodecInfo {
    uint8_t bFlag = 0;            // @0 in-band FEC switch
    uint8_t reserved1[3] = {};    // @1
    uint32_t nSecond = 0;         // @4 statistics' second field
    int32_t nPayloadType = 0;     // @8 mapped payload type
    uint32_t nFourth = 0;         // @12 statistics' fourth field
    uint32_t nEncodeMode = 0;     // @16
    uint32_t nEncodeBandwidthMode = 0;  // @20
    uint32_t nBitRate = 0;        // @24 bit/s
};
static_assert(sizeof(QixAeSendCodecInfo) == 28, "send-codec record is 28 bytes");
static_assert(offsetof(QixAeSendCodecInfo, nPayloadType) == 8 && offsetof(QixAeSendCodecInfo, nBitRate) == 24,
              "send-codec record layout");

// Size the channels report with their metrics record.
constexpr int kQixAeChannelMetricsInfoSize = 192;
static_assert(sizeof(QixAEChannelMetricsInfo) == kQixAeChannelMetricsInfoSize, "channel report is 192 bytes");
