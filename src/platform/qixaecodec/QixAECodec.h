#pragma once
// The codec library: codec descriptors, codec instances (Opus, G.711, G.722),
// repacketizers and codec versions. Every call returns 0 for success, else an
// AUDIOCODEC_ERROR_* code.
//
// Threads:
//  1. The free functions (enumeration, creation, destruction, versions,
//     memmove_s) may be called from any thread. QixAERegisterNeuralCodec is
//     called once at start-up, before the first creation.
//  2. A codec instance is not thread safe: its channel holds its codec lock
//     around every call. Init*, SetParameter, Get*Params/Statistics and
//     SetModelPathInfo come from the channel's control thread; Encode from the
//     send channel's encoding thread; Decode, GetLBRRFlag and GetDecoderMode
//     from the receive channel's decoding (render) thread.
//  3. GetPacketDuration, GetPacketChannels and GetVersion read nothing the
//     other calls write, so the network thread may call them without the lock.
//  4. A repacketizer is used from one thread at a time (the receive channel's
//     network thread); Initialize and SetInputOption before or between packets.
//  5. Encode, Decode (all three forms), the packet queries, Repacketize and
//     ClassifyPayload allocate nothing, take no lock and trace only a failed
//     encode (the first, then every 1000th): they are real-time safe.
//     Init*, creation and an application change allocate.
//
// Ownership: Create* hands the caller an instance it frees with the matching
// Destroy* (null is accepted). Decode writes only into the caller's buffer,
// never past cap; a FEC record stays the caller's. The frame handed to a
// repacketizer callback lives until the callback returns, and the extra
// record it gets is a tagQixAEOpusFrameExtra for Opus.
//
//   IQixAECodec* codec = nullptr;
//   tagQixAECodecInst row;
//   QixAECodecTableFill(4, &row);                        // Opus
//   CreateQixAECodecInstanceWithCID(&codec, row, callId, 0);
//   codec->InitDecoder({1, 16, 48000, 20, 0, 0, 0, 0});
//   codec->Decode(payload, len, pcm, sizeof pcm, &bytes, &samples, 0, nullptr, 0, 0, {});
//   DestroyQixAECodecInstance(codec);
//
// Records here are exchanged with the channels byte by byte; their offsets are
// checked by static_assert below so a change in one place cannot drift.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Result codes of the library (0 = success).
#define AUDIOCODEC_OK 0
#define AUDIOCODEC_ERROR_NOTIMPL 0x46020001
#define AUDIOCODEC_ERROR_INVALIDARG 0x46020002
#define AUDIOCODEC_ERROR_POINTER 0x46020003
#define AUDIOCODEC_ERROR_BUFFER_TOO_SMALL 0x46020004
#define AUDIOCODEC_ERROR_BAD_PACKET 0x46020005
#define AUDIOCODEC_ERROR_NOT_INITIALIZED 0x46020006
#define AUDIOCODEC_ERROR_INTERNAL 0x46020007
#define AUDIOCODEC_ERROR_OUT_OF_MEMORY 0x46020008

// Codec descriptor: one row of the codec table and the record the channels
// hand to the library. Layout (g++, x86-64): pltype @0, plname @8 (32 bytes),
// payloadName @40, kind @48, plfreq @52, pacsize @56, channels @60, rate @64,
// bFlag @68, index @72; 80 bytes. payloadName and kind are the 12 reserve
// bytes a channel neither copies nor compares.
struct tagQixAECodecInst {
    int32_t pltype = -1;              // RTP payload type; -1 = none
    std::string plname;               // codec id text, e.g. "QIXAE_OPUS"
    const char* payloadName = nullptr;  // payload name, e.g. "OPUS"
    int32_t kind = 0;                 // codec class number; unused
    int32_t plfreq = 0;               // RTP clock rate, Hz
    int32_t pacsize = 0;              // samples per packet at plfreq
    int32_t channels = 0;
    int32_t rate = 0;                 // bit/s
    uint8_t bFlag = 0;                // payload version (codec variant)
    uint32_t index = 0;               // row of the codec table
};

// Encoder configuration, 72 bytes, passed by address.
struct tagQixAEEncodePara {
    uint32_t nChannels;          // @0  1..2 (Opus), 1 (G.711, G.722)
    uint32_t nBitsPerSample;     // @4  16
    uint32_t nSampleRate;        // @8  Hz, 8000..96000: media rate of the PCM handed to Encode
    uint32_t nEncoderSampleRate; // @12 Hz: Opus's maximum bandwidth when @52 is 0
    uint32_t nBitRate;           // @16 bit/s, 1..512000
    uint32_t nComplexity;        // @20 0..10
    uint32_t nApplication;       // @24 2048 voice, 2049 audio, 2051 restricted low delay
    uint32_t nFrameMs;           // @28 ms, stored: Encode takes any whole frame up to 120 ms
    uint32_t nParam32;           // @32 %, 0..100: packet-loss ceiling (100 from the channel)
    uint8_t bVAD;                // @36
    uint8_t reserved37[3];
    uint32_t nParam40;           // @40 2 from the channel (unused)
    uint8_t bInbandFEC;          // @44
    uint8_t bDRED;               // @45
    uint8_t reserved46[2];
    uint32_t nEncodeMode;        // @48 2048 / 2049 / 2051
    uint32_t nBandwidth;         // @52 1101 NB .. 1105 FB
    uint32_t nVBR;               // @56
    uint8_t bAVX2;               // @60
    uint8_t byPayloadVersion;    // @61
    uint8_t byParam62;           // @62 0 (unused)
    uint8_t byParam63;           // @63 1 (unused)
    uint8_t byParam64;           // @64 0 (unused)
    uint8_t reserved65[3];
    uint32_t nRedType;           // @68
};

// Decoder configuration, 24 bytes, passed by value.
struct tagQixAEDecodePara {
    uint32_t nChannels;        // @0  1..2 (Opus), 1 (G.711, G.722)
    uint32_t nBitsPerSample;   // @4  stored; output is always 16-bit
    uint32_t nSampleRate;      // @8  Hz, 8000..96000: rate of the PCM Decode writes
    uint32_t nFrameMs;         // @12 ms, 1..120 (0: 20): a concealed frame (G.711, G.722; Opus before its first packet)
    uint8_t bAVX2;             // @16
    uint8_t byPayloadVersion;  // @17
    uint16_t wReserved;        // @18
    uint32_t nPlcMode;         // @20 5 = deep PLC, else 0
};

// Record GetEncoderParams fills: a 24-byte head, then the encoder
// configuration in force.
struct tagQixAEEncoderParams {
    uint32_t nBitRate;            // @0
    uint32_t nVBR;                // @4
    uint32_t nComplexity;         // @8
    uint32_t nApplication;        // @12
    uint32_t nBandwidth;          // @16
    uint32_t nMaxInternalRate;    // @20
    tagQixAEEncodePara para;      // @24
};

// Codec statistics the channels keep.
struct tagQixAECodecStatistics {
    uint8_t bFlag = 0;         // send: in-band FEC switch; receive: LBRR flag
    uint8_t bSecond = 0;       // receive: last LBRR flag
    uint32_t nValue1 = 0;      // receive: recovered packets
    int32_t PtType = 0;
    uint32_t nValue3 = 0;
    uint32_t nEncodeMode = 0;
    uint32_t nEncodeBandwidthMode = 0;
    uint32_t nBitRate = 0;
    int32_t mode = 1000;       // decoder mode: 1000 SILK, 1001 hybrid, 1002 CELT
};

// Copy of a stored packet fetched for in-band FEC: the jitter buffer's record
// (it fills it, Decode reads it). Only declared here so a unit that includes
// both this header and the jitter buffer's sees one definition; the library's
// own sources take the same definition from qixaecodec/QixAEFecRecove.h.
struct tagQixAEFecRecoveStruct;

// Folder and model file names for codecs that load models.
struct tagQixAECodecModelPathInfo {
    std::string sFolderPath;
    std::vector<std::string> vecModelFiles;
};

// Four 32-bit fields passed by value to SetParameter.
struct tagQixAECodecParameter {
    uint32_t id;
    uint32_t value;
    uint32_t value2;
    uint32_t value3;
};

enum QixAECodecParameterId : uint32_t {
    QIXAE_PARAM_MAX_INTERNAL_RATE = 0,  // value: Hz (8000..48000)
    QIXAE_PARAM_VAD = 1,                // value: switch (DTX), value2: level
    QIXAE_PARAM_BITRATE = 2,            // value: bit/s
    QIXAE_PARAM_COMPLEXITY = 3,         // value: 0..10
    QIXAE_PARAM_INBAND_FEC = 4,         // value: switch, value2: expected loss %
    QIXAE_PARAM_NETWORK = 5,            // value: packet loss %, value2: bit/s (0 = keep)
    QIXAE_PARAM_APPLICATION = 6,        // value: 2048 voice, 2049 audio, 2051 low delay
    QIXAE_PARAM_DRED = 7,               // value3: switch; value: duration (10 ms units)
};

// Which codec's versions GetAudioCodecVersions reports.
enum QixAECodecVersionOption : int32_t {
    QIXAE_CODEC_VERSION_ENCODER = 0,
    QIXAE_CODEC_VERSION_LIBRARY = 1,
    QIXAE_CODEC_VERSION_DECODER = 2,
};

// Frame types Encode reports.
enum QixAEFrameType : uint32_t {
    QIXAE_FRAME_SPEECH = 0,
    QIXAE_FRAME_CN = 1,
    QIXAE_FRAME_NOTHING = 2,
};

class IQixAECodec {
public:
    virtual ~IQixAECodec() = default;

    virtual int InitEncoder(tagQixAEEncodePara* para) = 0;
    virtual int InitDecoder(tagQixAEDecodePara para) = 0;
    virtual int SetParameter(tagQixAECodecParameter param) = 0;
    // in: 16-bit PCM at the encoder configuration's media rate. frameLevel:
    // the caller's mean-square power; left as it is by these codecs.
    virtual int Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap,
                       uint32_t* outBytes, float* frameLevel, uint32_t* frameType) = 0;
    // payload null: conceal, or with fecSwitch 1 and a record holding data,
    // rebuild the frame from that packet's in-band FEC. outBytes: bytes of
    // one channel; outValue: samples per channel.
    virtual int Decode(const uint8_t* payload, uint32_t len, uint8_t* out, uint32_t cap,
                       uint32_t* outBytes, int* outValue, int option,
                       tagQixAEFecRecoveStruct* fec, int fecSwitch, int dredOffset,
                       std::shared_ptr<void> dredData) = 0;
    virtual int GetPacketChannels(const uint8_t* payload) = 0;
    virtual int GetStatistics(tagQixAEEncodePara* para) = 0;
    virtual int GetDecoderConfig(tagQixAEDecodePara* para) = 0;
    virtual int SetSSRC(uint32_t ssrc) = 0;
    virtual int GetDecoderMode(int* mode) = 0;
    virtual int GetLBRRFlag(int* flag) = 0;
    virtual int GetInbandFECStatus(bool* enabled) = 0;
    virtual int GetLastEncodeState(int* state) = 0;
    virtual int GetEncoderParams(tagQixAEEncoderParams* params) = 0;
    virtual int GetDredInfo(int* info) = 0;
    virtual int SetMaxDredDuration(uint32_t duration) = 0;
    // duration: milliseconds of audio in the packet.
    virtual int GetPacketDuration(const uint8_t* payload, uint32_t len, uint32_t clockRate,
                                  uint32_t* duration) = 0;
    virtual int SetConcealmentFlag(uint8_t flag) = 0;
    virtual int SetModelPathInfo(const tagQixAECodecModelPathInfo* info) = 0;
    virtual int GetVersion(uint8_t* version) = 0;
};

// What the repacketizer hands the callback of an Opus frame (extra pointer).
struct tagQixAEOpusFrameExtra {
    int32_t nDredOffset = 0;          // always 0: no DRED in this build
    uint8_t bLBRR = 0;                // 1: rebuild this frame from the payload's in-band FEC
    std::shared_ptr<void> pDredData;  // empty
};

// Repacketizer settings, passed by value to Initialize.
struct tagQixAERepacketizerConfig {
    uint32_t nMaxBufferMs;   // ms, 5000 (unused)
    uint32_t nClockRate;     // RTP clock, Hz, a multiple of 400 (48000 for Opus)
    uint32_t nFrameMs;       // ms, codec frame of the table row (unused)
    uint32_t nMaxPacketMs;   // ms, 1..120: longer packets are refused
    uint8_t bEnable;         // 1
};

// One call per frame: (frame, bytes, sequence, timestamp, version byte, extra).
using QixAERepacketizeCallback =
    std::function<void(const uint8_t*, uint32_t, uint16_t, uint32_t, uint8_t, void*)>;

class IQixAERepacketizer {
public:
    virtual ~IQixAERepacketizer() = default;

    virtual int Initialize(tagQixAERepacketizerConfig config) = 0;
    virtual int Repacketize(uint32_t csi, uint32_t ssrc, uint16_t sequence, uint32_t timestamp,
                            uint32_t len, const uint8_t* payload, uint64_t arrivalMs,
                            const QixAERepacketizeCallback& callback) = 0;
    virtual int SetPayloadType(int payloadType) = 0;
    virtual int GetPayloadType(int* payloadType) = 0;
    virtual int SetInputOption(int option, const void* value, uint32_t size) = 0;
    virtual int ClassifyPayload(const uint8_t* payload, uint32_t len) = 0;
    virtual int GetVersion(uint8_t* version) = 0;
};

// Codec enumeration over the codec table.
int QixAEGetSupportedCodecNum(int* count);
int EnumerateQixAECodec(tagQixAECodecInst* out, int index);

// Success with *out null means the library carries no such codec.
int CreateQixAECodecInstanceWithCID(IQixAECodec** out, const tagQixAECodecInst& codec,
                                    uint32_t callId, uint8_t flag);
int DestroyQixAECodecInstance(IQixAECodec* codec);

int CreateQixAERepacketizerInstance(IQixAERepacketizer** out, int payloadType,
                                    uint8_t codecVersion);
int DestroyQixAERepacketizerInstance(IQixAERepacketizer* repacketizer);

// At most `size` (10) version bytes into buf; *count gets how many.
int GetAudioCodecVersions(QixAECodecVersionOption option, IQixAECodec* codec, uint8_t* buf,
                          uint32_t size, int* count, const tagQixAECodecModelPathInfo* info);

// Bounded move (C11 Annex K rules, errno-style result like the engine's other
// bounded functions): 0 on success, 22 on a violated constraint; on a null
// source or count > destMax a usable destination is zeroed.
int memmove_s(void* dest, size_t destMax, const void* src, size_t count);

// Seam for the neural codec (payload types 105 and 106), kept for tests: while
// either factory is set, those rows are created through it (a null factory
// gives a null instance). Otherwise the entry-point table of
// qixaecodec/QixAENeuralCodecApi.h serves them; with neither, "no codec"
// (success, null instance).
using QixAENeuralCodecFactory = int (*)(IQixAECodec** out, const tagQixAECodecInst& codec,
                                        uint32_t callId, uint8_t flag);
using QixAENeuralRepacketizerFactory = int (*)(IQixAERepacketizer** out, int payloadType,
                                               uint8_t codecVersion);
void QixAERegisterNeuralCodec(QixAENeuralCodecFactory codecFactory,
                              QixAENeuralRepacketizerFactory repacketizerFactory);

static_assert(sizeof(tagQixAEEncodePara) == 72, "encoder configuration is 72 bytes");
static_assert(offsetof(tagQixAEEncodePara, bInbandFEC) == 44, "in-band FEC at 44");
static_assert(offsetof(tagQixAEEncodePara, nEncodeMode) == 48, "encode mode at 48");
static_assert(offsetof(tagQixAEEncodePara, bAVX2) == 60, "AVX2 flag at 60");
static_assert(offsetof(tagQixAEEncodePara, nRedType) == 68, "RED type at 68");
static_assert(sizeof(tagQixAEDecodePara) == 24, "decoder configuration is 24 bytes");
static_assert(offsetof(tagQixAEDecodePara, nPlcMode) == 20, "PLC mode at 20");
static_assert(offsetof(tagQixAEEncoderParams, nComplexity) == 8, "complexity at 8");
static_assert(offsetof(tagQixAEEncoderParams, nApplication) == 12, "application at 12");
static_assert(offsetof(tagQixAEEncoderParams, nMaxInternalRate) == 20, "max rate at 20");
static_assert(offsetof(tagQixAEEncoderParams, para) == 24, "configuration after the head");
static_assert(offsetof(tagQixAEEncodePara, nEncoderSampleRate) == 12, "encoder rate at 12");
static_assert(offsetof(tagQixAEEncodePara, nParam32) == 32, "loss ceiling at 32");
static_assert(offsetof(tagQixAEEncodePara, bVAD) == 36, "VAD at 36");
static_assert(offsetof(tagQixAEEncodePara, nParam40) == 40, "40");
static_assert(offsetof(tagQixAEEncodePara, bDRED) == 45, "DRED at 45");
static_assert(offsetof(tagQixAEEncodePara, nBandwidth) == 52, "bandwidth at 52");
static_assert(offsetof(tagQixAEEncodePara, nVBR) == 56, "VBR at 56");
static_assert(offsetof(tagQixAEEncodePara, byParam64) == 64, "64");
static_assert(offsetof(tagQixAEDecodePara, bAVX2) == 16 && offsetof(tagQixAEDecodePara, wReserved) == 18,
              "AVX2 flag at 16, payload version at 17");
static_assert(sizeof(tagQixAEEncoderParams) == 96, "24-byte head and the configuration");
static_assert(offsetof(tagQixAECodecStatistics, nValue1) == 4 && offsetof(tagQixAECodecStatistics, PtType) == 8 &&
                  offsetof(tagQixAECodecStatistics, nEncodeMode) == 16 &&
                  offsetof(tagQixAECodecStatistics, nBitRate) == 24 && offsetof(tagQixAECodecStatistics, mode) == 28,
              "statistics: two bytes, then 32-bit fields from 4");
static_assert(offsetof(tagQixAECodecInst, pltype) == 0 && offsetof(tagQixAECodecInst, plname) == 8,
              "payload type first, then the name");
static_assert(offsetof(tagQixAECodecInst, bFlag) - offsetof(tagQixAECodecInst, plfreq) == 16 &&
                  offsetof(tagQixAECodecInst, index) - offsetof(tagQixAECodecInst, bFlag) == 4,
              "four numbers, the payload version byte, the last field");
static_assert(offsetof(tagQixAECodecInst, plfreq) - offsetof(tagQixAECodecInst, payloadName) ==
                  12,
              "12 reserve bytes between plname and plfreq");
