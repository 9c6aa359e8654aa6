/*
 * Wraps one libopus encoder and one libopus decoder behind the library's codec interface. Encoder
 * settings live in members and ApplyEncoderSettings pushes them together, so a replaced encoder
 * regains the same configuration. Media rates libopus does not accept run through a 48 kHz
 * converter per channel on either side. Decode chooses between a normal packet, in-band FEC and
 * concealment, decodes into m_decScratch, and DeliverDecoded copies or converts the result for the
 * caller. InitEncoder must come before Encode and InitDecoder before Decode; the two halves keep
 * separate state.
 */
#include "qixaecodec/QixAEOpusCodec.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "qixaecodec/QixAECodecTrace.h"
#include "qixaecodec/QixAEFecRecove.h"
#include "qixaecodec/QixAEOpusPacket.h"

namespace {
// Longest audio one Opus packet can hold; the scratch and converter buffers of both directions are
// sized from it.
constexpr int kMaxPacketMs = 120;
constexpr int kDefaultFecLoss = 10;  // % assumed with FEC on until the network reports loss

bool ValidOpusRate(uint32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

bool MediaRateOk(uint32_t rate) { return rate >= 8000 && rate <= 96000; }

bool ValidApplication(uint32_t app) {
    return app == OPUS_APPLICATION_VOIP || app == OPUS_APPLICATION_AUDIO ||
           app == OPUS_APPLICATION_RESTRICTED_LOWDELAY;
}

// Rounds up to the narrowest Opus bandwidth that covers the rate: 22050 Hz becomes superwideband,
// which RateForBandwidth reports back as 24000.
int BandwidthForRate(uint32_t hz) {
    if (hz <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
    if (hz <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
    if (hz <= 16000) return OPUS_BANDWIDTH_WIDEBAND;
    if (hz <= 24000) return OPUS_BANDWIDTH_SUPERWIDEBAND;
    return OPUS_BANDWIDTH_FULLBAND;
}

uint32_t RateForBandwidth(int bw) {
    switch (bw) {
        case OPUS_BANDWIDTH_NARROWBAND: return 8000;
        case OPUS_BANDWIDTH_MEDIUMBAND: return 12000;
        case OPUS_BANDWIDTH_WIDEBAND: return 16000;
        case OPUS_BANDWIDTH_SUPERWIDEBAND: return 24000;
        default: return 48000;
    }
}

int MapOpusError(int err) {
    switch (err) {
        case OPUS_BUFFER_TOO_SMALL: return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        case OPUS_INVALID_PACKET: return AUDIOCODEC_ERROR_BAD_PACKET;
        case OPUS_BAD_ARG: return AUDIOCODEC_ERROR_INVALIDARG;
        case OPUS_ALLOC_FAIL: return AUDIOCODEC_ERROR_OUT_OF_MEMORY;
        default: return AUDIOCODEC_ERROR_INTERNAL;
    }
}

// LBRR flag of the first frame of a packet; 0 for anything unreadable.
int PacketFirstFrameLbrr(const uint8_t* data, int len) {
    unsigned char toc = 0;
    // 48 entries is the most opus_packet_parse can fill, as 120 ms holds 48 frames of 2.5 ms.
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    int n = opus_packet_parse(data, len, &toc, frames, sizes, nullptr);
    if (n <= 0) return 0;
    return qixae_opus_frame_has_lbrr(toc, frames[0], sizes[0]) == 1 ? 1 : 0;
}
}  // namespace

uint8_t CQixAEOpusCodec::LibraryVersionByte() {
    // Computed on the first call and kept. Major version 1 and minor 3 pack into 0x13; each number
    // is cut to four bits, and a string without a space gives 0.
    static const uint8_t v = [] {
        int major = 0, minor = 0;
        const char* s = opus_get_version_string();
        if (s) {
            const char* p = std::strchr(s, ' ');
            if (p) std::sscanf(p + 1, "%d.%d", &major, &minor);
        }
        return static_cast<uint8_t>(((major & 0xF) << 4) | (minor & 0xF));
    }();
    return v;
}

CQixAEOpusCodec::CQixAEOpusCodec(const tagQixAECodecInst& codec, uint32_t callId, uint8_t flag)
    : m_callId(callId), m_byCreationFlag(flag) {
    // The table's bit rate is the starting value; InitEncoder replaces it only when its record
    // names a nonzero one.
    if (codec.rate > 0) m_nBitRate = codec.rate;
}

CQixAEOpusCodec::~CQixAEOpusCodec() {
    if (m_pEnc) opus_encoder_destroy(m_pEnc);
    if (m_pDec) opus_decoder_destroy(m_pDec);
}

int CQixAEOpusCodec::InitEncoder(tagQixAEEncodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if ((para->nChannels != 1 && para->nChannels != 2) || !MediaRateOk(para->nSampleRate)) {
        QIXAECODEC_TRACE(0, "CQixAEOpusCodec::InitEncoder, unsupported channels="
                                << para->nChannels << " rate=" << para->nSampleRate);
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    // An unknown application is not an error: it falls back to VoIP, and m_nApplication records
    // the value really used.
    int app = ValidApplication(para->nApplication) ? static_cast<int>(para->nApplication)
                                                   : OPUS_APPLICATION_VOIP;
    // For example 44100 Hz is not an Opus rate, so the encoder is created at 48000 and Encode
    // converts each block first.
    const bool convert = !ValidOpusRate(para->nSampleRate);
    const uint32_t opusRate = convert ? 48000 : para->nSampleRate;
    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(opusRate),
                                           static_cast<int>(para->nChannels), app, &err);
    if (!enc || err != OPUS_OK) {
        QIXAECODEC_TRACE(0, "CQixAEOpusCodec::InitEncoder, opus_encoder_create failed, err=" << err);
        return MapOpusError(err);
    }
    // The old encoder is released only once the new one exists, so a failed call leaves the
    // previous encoder and its settings in use.
    if (m_pEnc) opus_encoder_destroy(m_pEnc);
    m_pEnc = enc;
    m_encPara = *para;
    m_nApplication = app;
    if (para->nBitRate > 0) m_nBitRate = static_cast<int>(para->nBitRate);
    m_nComplexity = static_cast<int>(std::min<uint32_t>(para->nComplexity, 10));
    m_bFec = para->bInbandFEC != 0;
    // Upper limit for the loss percentage told to libopus. With 0 here the encoder is told 0 %
    // loss whatever the network reports.
    m_nLossCeiling = static_cast<int>(std::min<uint32_t>(para->nParam32, 100));
    m_bDtx = para->bVAD != 0;
    m_bDred = para->bDRED != 0;
    // An explicit Opus bandwidth wins over nEncoderSampleRate; with neither given, the earlier
    // limit stays.
    if (para->nBandwidth >= OPUS_BANDWIDTH_NARROWBAND && para->nBandwidth <= OPUS_BANDWIDTH_FULLBAND)
        m_nMaxBandwidth = static_cast<int>(para->nBandwidth);
    else if (para->nEncoderSampleRate)
        m_nMaxBandwidth = BandwidthForRate(para->nEncoderSampleRate);
    // Samples per channel in 120 ms at the media rate, 5292 at 44100 Hz. Encode uses the resulting
    // buffer size as its limit on input length.
    const int maxIn = static_cast<int>(para->nSampleRate * kMaxPacketMs / 1000);
    m_encScratch.assign(static_cast<size_t>(maxIn) * para->nChannels, 0);
    m_bEncConvert = convert;
    if (convert) {
        for (uint32_t c = 0; c < para->nChannels; ++c) {
            m_encConv[c].Init(static_cast<int>(para->nSampleRate), 48000, maxIn);
            m_encPlanar[c].assign(m_encConv[c].MaxOutput(maxIn), 0);
        }
        // Also the gather buffer of one channel at the media rate.
        const int most = std::max(m_encConv[0].MaxOutput(maxIn), maxIn);
        m_encOpusRate.assign(static_cast<size_t>(most) * para->nChannels, 0);
    }
    m_nLastEncodeState = 0;
    // A new libopus encoder starts with library defaults, so the stored settings have to be
    // applied before the first Encode.
    int ret = ApplyEncoderSettings();
    QIXAECODEC_TRACE(2, "CQixAEOpusCodec::InitEncoder, rate=" << para->nSampleRate
                            << " channels=" << para->nChannels << " bitrate=" << m_nBitRate
                            << " fec=" << m_bFec << " app=" << app << " flag=" << m_byCreationFlag
                            << " ret=" << ret << " [cid=" << m_callId << "]");
    return ret;
}

int CQixAEOpusCodec::ApplyEncoderSettings() {
    // Without an encoder the settings simply stay in the members, and that counts as success.
    if (!m_pEnc) return AUDIOCODEC_OK;
    // A negative m_nNetworkLoss means no report yet. Then 10 % is assumed with FEC on, because
    // libopus spends bits on FEC only when it expects loss. The ceiling applies last: a report of
    // 25 with a ceiling of 20 gives 20.
    int loss = m_nNetworkLoss >= 0 ? m_nNetworkLoss : (m_bFec ? kDefaultFecLoss : 0);
    loss = std::min(loss, m_nLossCeiling);
    int signal = OPUS_AUTO;
    if (m_encPara.nEncodeMode == OPUS_APPLICATION_VOIP) signal = OPUS_SIGNAL_VOICE;
    if (m_encPara.nEncodeMode == OPUS_APPLICATION_AUDIO) signal = OPUS_SIGNAL_MUSIC;
    // Results are or-ed together: OPUS_OK is 0, so one failure makes the sum nonzero while the
    // remaining settings are still tried. The single codes are lost, hence the general internal
    // error.
    int r = OPUS_OK;
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_BITRATE(std::clamp(m_nBitRate, 500, 512000)));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_COMPLEXITY(m_nComplexity));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_INBAND_FEC(m_bFec ? 1 : 0));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_PACKET_LOSS_PERC(loss));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_DTX(m_bDtx ? 1 : 0));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_MAX_BANDWIDTH(m_nMaxBandwidth));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_VBR(m_encPara.nVBR ? 1 : 0));
    r |= opus_encoder_ctl(m_pEnc, OPUS_SET_SIGNAL(signal));
    return r == OPUS_OK ? AUDIOCODEC_OK : AUDIOCODEC_ERROR_INTERNAL;
}

// Needs an existing encoder, which it replaces. Rate and channel count stay the same, so the
// converters and buffers set up by InitEncoder still fit. The signal history of the old encoder is
// lost.
int CQixAEOpusCodec::RecreateEncoder(int application) {
    int err = OPUS_OK;
    const opus_int32 opusRate = m_bEncConvert ? 48000 : static_cast<opus_int32>(m_encPara.nSampleRate);
    OpusEncoder* enc = opus_encoder_create(opusRate, static_cast<int>(m_encPara.nChannels),
                                           application, &err);
    if (!enc || err != OPUS_OK) return MapOpusError(err);
    opus_encoder_destroy(m_pEnc);
    m_pEnc = enc;
    m_nApplication = application;
    return ApplyEncoderSettings();
}

// Most cases only update members and leave the switch, so that the one ApplyEncoderSettings call
// at the end passes them on. Rejected values return before their member is changed.
int CQixAEOpusCodec::SetParameter(tagQixAECodecParameter p) {
    switch (p.id) {
        case QIXAE_PARAM_MAX_INTERNAL_RATE:
            if (p.value == 0) return AUDIOCODEC_ERROR_INVALIDARG;
            m_nMaxBandwidth = BandwidthForRate(p.value);
            break;
        case QIXAE_PARAM_VAD:
            m_bDtx = p.value != 0;
            break;
        case QIXAE_PARAM_BITRATE:
            if (p.value == 0) return AUDIOCODEC_ERROR_INVALIDARG;
            // Limited while still unsigned, so that a huge value cannot turn negative in the cast.
            m_nBitRate = static_cast<int>(std::min<uint32_t>(p.value, 512000));
            break;
        case QIXAE_PARAM_COMPLEXITY:
            if (p.value > 10) return AUDIOCODEC_ERROR_INVALIDARG;
            m_nComplexity = static_cast<int>(p.value);
            break;
        case QIXAE_PARAM_INBAND_FEC:
            m_bFec = p.value != 0;
            // The second value replaces the loss ceiling each time, so switching FEC on with 0
            // there also holds the reported loss at 0.
            m_nLossCeiling = static_cast<int>(std::min<uint32_t>(p.value2, 100));
            break;
        case QIXAE_PARAM_NETWORK:
            if (p.value > 100) return AUDIOCODEC_ERROR_INVALIDARG;
            // From here on the reported loss replaces the 10 % assumption, even when it is 0. A
            // zero second value leaves the bit rate alone.
            m_nNetworkLoss = static_cast<int>(p.value);
            if (p.value2) m_nBitRate = static_cast<int>(std::min<uint32_t>(p.value2, 512000));
            break;
        case QIXAE_PARAM_APPLICATION: {
            if (!ValidApplication(p.value)) return AUDIOCODEC_ERROR_INVALIDARG;
            // The application also names the kind of signal.
            m_encPara.nEncodeMode = p.value;
            if (m_pEnc && static_cast<int>(p.value) != m_nApplication) {
                // libopus refuses a new application once it has encoded.
                if (opus_encoder_ctl(m_pEnc, OPUS_SET_APPLICATION(static_cast<int>(p.value))) == OPUS_OK)
                    m_nApplication = static_cast<int>(p.value);
                else
                    return RecreateEncoder(static_cast<int>(p.value));
            }
            m_nApplication = static_cast<int>(p.value);
            break;
        }
        case QIXAE_PARAM_DRED:
            // Accepted and stored; this libopus has no deep redundancy.
            m_bDred = p.value3 != 0;
            // A zero duration keeps the earlier one. Nothing goes to the encoder, so this case
            // returns directly.
            if (p.value) m_nDredDuration = p.value;
            return AUDIOCODEC_OK;
        default:
            return AUDIOCODEC_ERROR_NOTIMPL;
    }
    return ApplyEncoderSettings();
}

int CQixAEOpusCodec::Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap,
                            uint32_t* outBytes, float* /*frameLevel*/, uint32_t* frameType) {
    // Cleared ahead of the checks, so an early return with an error reports no bytes and no frame.
    if (outBytes) *outBytes = 0;
    if (frameType) *frameType = QIXAE_FRAME_NOTHING;
    if (!m_pEnc) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    if (!in || !out || !outBytes) return AUDIOCODEC_ERROR_POINTER;
    const uint32_t ch = m_encPara.nChannels;
    // Input must be whole interleaved 16-bit samples for all channels and at most 120 ms. 20 ms of
    // stereo at 48 kHz is 3840 bytes, or 960 samples per channel.
    if (inBytes == 0 || inBytes % (2 * ch) != 0 || inBytes / 2 > m_encScratch.size()) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    int frame = static_cast<int>(inBytes / (2 * ch));
    const opus_int16* pcm = reinterpret_cast<const opus_int16*>(in);
    // The input is a byte pointer that may sit on an odd address; libopus reads 16-bit samples, so
    // such a block is copied to aligned storage first.
    if (reinterpret_cast<uintptr_t>(in) % alignof(opus_int16) != 0) {
        std::memcpy(m_encScratch.data(), in, inBytes);
        pcm = m_encScratch.data();
    }
    if (m_bEncConvert) {
        // To 48 kHz per channel; the block must give whole samples there.
        if (!m_encConv[0].Exact(frame)) {
            m_nLastEncodeState = 1;
            return AUDIOCODEC_ERROR_INVALIDARG;
        }
        int converted = 0;
        for (uint32_t c = 0; c < ch; ++c) {
            std::vector<int16_t>& dst = m_encPlanar[c];
            // Gather one channel at the front of the 48 kHz buffer (free until
            // every channel is converted).
            int16_t* tmp = m_encOpusRate.data();
            // The source is the caller's block or m_encScratch, never m_encOpusRate, so gathering
            // here does not overwrite samples still to be read.
            for (int i = 0; i < frame; ++i) tmp[i] = pcm[i * ch + c];
            converted = m_encConv[c].Process(tmp, frame, dst.data(), static_cast<int>(dst.size()));
        }
        // Every channel now rests in its own planar buffer, so the gather buffer can be reused for
        // the interleaved 48 kHz block.
        for (int i = 0; i < converted; ++i)
            for (uint32_t c = 0; c < ch; ++c) m_encOpusRate[i * ch + c] = m_encPlanar[c][i];
        pcm = m_encOpusRate.data();
        frame = converted;
    }
    // Bounded before the cast, since libopus takes a signed size.
    opus_int32 room = static_cast<opus_int32>(std::min<uint32_t>(cap, 1u << 20));
    int n = opus_encode(m_pEnc, pcm, frame, out, room);
    if (n < 0) {
        m_nLastEncodeState = 1;
        // First failure, then every 1000th: encode runs on the real-time road.
        static std::atomic<uint32_t> s_fails{0};
        if (s_fails.fetch_add(1, std::memory_order_relaxed) % 1000 == 0)
            QIXAECODEC_TRACE(1, "CQixAEOpusCodec::Encode, opus_encode failed, err=" << n
                                    << " frame=" << frame << " cap=" << cap);
        return MapOpusError(n);
    }
    m_nLastEncodeState = 0;
    *outBytes = static_cast<uint32_t>(n);
    // A DTX packet (TOC only, or TOC and one byte) is "nothing". The comfort
    // noise refreshes libopus sends during DTX are ordinary Opus packets and
    // must go out under the Opus payload type: the channel labels "comfort
    // noise" frames 13, which a receiver of an Opus stream drops as an
    // unknown payload.
    if (frameType) *frameType = (m_bDtx && n <= 2) ? QIXAE_FRAME_NOTHING : QIXAE_FRAME_SPEECH;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::InitDecoder(tagQixAEDecodePara para) {
    if ((para.nChannels != 1 && para.nChannels != 2) || !MediaRateOk(para.nSampleRate)) {
        QIXAECODEC_TRACE(0, "CQixAEOpusCodec::InitDecoder, unsupported channels="
                                << para.nChannels << " rate=" << para.nSampleRate);
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const bool convert = !ValidOpusRate(para.nSampleRate);
    const int opusRate = convert ? 48000 : static_cast<int>(para.nSampleRate);
    int err = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create(opusRate, static_cast<int>(para.nChannels), &err);
    if (!dec || err != OPUS_OK) return MapOpusError(err);
    // As with the encoder, the old decoder goes only after its successor has been created.
    if (m_pDec) opus_decoder_destroy(m_pDec);
    m_pDec = dec;
    m_decPara = para;
    m_nDecRate = opusRate;
    m_nMediaRate = static_cast<int>(para.nSampleRate);
    m_nDecChannels = static_cast<int>(para.nChannels);
    m_bDecConvert = convert;
    if (convert) {
        const int maxIn = opusRate * kMaxPacketMs / 1000;
        // Each channel gets its own converter and buffers, because converters work on a single
        // channel while libopus delivers interleaved samples.
        for (int c = 0; c < m_nDecChannels; ++c) {
            m_decConv[c].Init(opusRate, m_nMediaRate, maxIn);
            m_decPlanar[c].assign(maxIn, 0);
            m_decMedia[c].assign(m_decConv[c].MaxOutput(maxIn), 0);
        }
    }
    uint32_t frameMs = para.nFrameMs ? std::min<uint32_t>(para.nFrameMs, kMaxPacketMs) : 20;
    // Whole 2.5 ms steps, as concealment needs.
    m_nLastFrameSamples = static_cast<int>(frameMs * 2 / 5) * (m_nDecRate / 400);
    // A frame time of 1 or 2 ms rounds down to no step at all; 20 ms is used then, 960 samples at
    // 48 kHz.
    if (m_nLastFrameSamples == 0) m_nLastFrameSamples = m_nDecRate / 50;
    // Room for the longest packet: 11520 samples for stereo at 48 kHz.
    m_decScratch.assign(static_cast<size_t>(m_nDecRate) * kMaxPacketMs / 1000 * m_nDecChannels, 0);
    m_nMode = 1000;
    m_nLbrrFlag = 0;
    QIXAECODEC_TRACE(2, "CQixAEOpusCodec::InitDecoder, rate=" << para.nSampleRate
                            << " channels=" << para.nChannels << " [cid=" << m_callId << "]");
    return AUDIOCODEC_OK;
}

// Leaves interleaved samples at m_nDecRate in m_decScratch and returns the count per channel or a
// negative libopus error. The caller must keep frameSamples within the scratch.
int CQixAEOpusCodec::DecodeInto(const uint8_t* data, int len, int frameSamples, int fec) {
    return opus_decode(m_pDec, data, len, m_decScratch.data(), frameSamples, fec);
}

// Returns samples per channel at the media rate, or -1 when the conversion fails or the result
// does not fit. Without conversion cap is not consulted: Decode has already limited the frame to
// the caller's room.
int CQixAEOpusCodec::DeliverDecoded(int samples, uint8_t* out, uint32_t cap) {
    const int ch = m_nDecChannels;
    if (!m_bDecConvert) {
        std::memcpy(out, m_decScratch.data(), static_cast<size_t>(samples) * ch * sizeof(int16_t));
        return samples;
    }
    int produced = 0;
    for (int c = 0; c < ch; ++c) {
        int16_t* planar = m_decPlanar[c].data();
        for (int i = 0; i < samples; ++i) planar[i] = m_decScratch[static_cast<size_t>(i) * ch + c];
        produced = m_decConv[c].Process(planar, samples, m_decMedia[c].data(),
                                        static_cast<int>(m_decMedia[c].size()));
        if (produced < 0) return -1;
    }
    if (static_cast<uint64_t>(produced) * ch * 2 > cap) return -1;
    int16_t v;
    for (int i = 0; i < produced; ++i)
        for (int c = 0; c < ch; ++c) {
            v = m_decMedia[c][i];
            // Copied bytewise because the output pointer need not be aligned for 16-bit values.
            std::memcpy(out + (static_cast<size_t>(i) * ch + c) * 2, &v, 2);
        }
    return produced;
}

int CQixAEOpusCodec::Decode(const uint8_t* payload, uint32_t len, uint8_t* out, uint32_t cap,
                            uint32_t* outBytes, int* outValue, int /*option*/,
                            tagQixAEFecRecoveStruct* fec, int fecSwitch, int /*dredOffset*/,
                            std::shared_ptr<void> /*dredData*/) {
    if (outBytes) *outBytes = 0;
    if (outValue) *outValue = 0;
    if (!m_pDec) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    if (!out || !outBytes) return AUDIOCODEC_ERROR_POINTER;
    const int ch = m_nDecChannels;
    // Room in samples per channel at the rate libopus decodes at.
    const int scratch = static_cast<int>(m_decScratch.size()) / ch;
    // The capacity is bounded so that the following integer arithmetic cannot overflow; 3840 bytes
    // hold 960 stereo samples per channel.
    int room = static_cast<int>(std::min<uint32_t>(cap, 1u << 24) / (2 * ch));
    if (m_bDecConvert) {
        const int media = room;
        // With conversion, the caller's room is translated back to the decoder's rate. The
        // estimate starts one sample high and is lowered until the converter's output fits.
        room = std::min<int>(scratch, static_cast<int>(static_cast<int64_t>(media) * m_nDecRate / m_nMediaRate) + 1);
        while (room > 0 && m_decConv[0].OutputFor(room) > media) --room;
    }
    const int maxSamples = std::min<int>(room, scratch);
    int n = 0;
    if (payload && len > 0) {
        if (len > 0x7FFFFFFFu) return AUDIOCODEC_ERROR_BAD_PACKET;
        int samples = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(len), m_nDecRate);
        if (samples <= 0) return AUDIOCODEC_ERROR_BAD_PACKET;
        // Checked before decoding, so a packet refused for lack of room leaves the decoder's state
        // as it was and can be offered again with a larger buffer.
        if (samples > maxSamples) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        n = DecodeInto(payload, static_cast<int>(len), samples, 0);
        if (n < 0) return MapOpusError(n);
        m_nMode = qixae_opus_toc_mode(payload[0]);
        // Length of one frame, not of the packet: after a packet of three 20 ms frames, a
        // concealment call produces 20 ms.
        m_nLastFrameSamples = opus_packet_get_samples_per_frame(payload, m_nDecRate);
        // The flag describes frames rebuilt from FEC only, so normal decoding and concealment both
        // clear it.
        m_nLbrrFlag = 0;
    } else if (fecSwitch && fec && fec->pData && fec->ullDataLen > 0) {
        // Rebuild the lost frame from the in-band FEC of the packet after it.
        if (fec->ullDataLen > 0x7FFFFFFFu) return AUDIOCODEC_ERROR_BAD_PACKET;
        const int flen = static_cast<int>(fec->ullDataLen);
        if (opus_packet_get_nb_frames(fec->pData, flen) <= 0) return AUDIOCODEC_ERROR_BAD_PACKET;
        // The redundancy covers a single frame, so one frame length is asked for even if the
        // packet holds several.
        int frame = opus_packet_get_samples_per_frame(fec->pData, m_nDecRate);
        if (frame > maxSamples) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        n = DecodeInto(fec->pData, flen, frame, 1);
        if (n < 0) return MapOpusError(n);
        // libopus falls back to concealment when the packet has no redundancy, and the decode
        // result does not show it. This flag lets the caller tell the two apart through
        // GetLBRRFlag.
        m_nLbrrFlag = PacketFirstFrameLbrr(fec->pData, flen);
        m_nMode = qixae_opus_toc_mode(fec->pData[0]);
    } else {
        // Concealment: one frame of the last length, trimmed to the room
        // left, in whole 2.5 ms steps.
        const int step = m_nDecRate / 400;
        // At 16 kHz a step is 40 samples: a 320-sample frame with room for 300 is cut to 280. Less
        // room than one step is an error.
        int frame = std::min(m_nLastFrameSamples, maxSamples);
        frame -= frame % step;
        if (frame <= 0) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        n = DecodeInto(nullptr, 0, frame, 0);
        if (n < 0) return MapOpusError(n);
        m_nLbrrFlag = 0;
    }
    n = DeliverDecoded(n, out, cap);
    if (n < 0) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    *outBytes = static_cast<uint32_t>(n) * 2;  // bytes of one channel
    if (outValue) *outValue = n;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetPacketChannels(const uint8_t* payload) {
    // No payload carries no stereo; callers divide by this count.
    if (!payload) return 1;
    return qixae_opus_toc_channels(payload[0]);
}

// Starts from the record given to InitEncoder and overlays what has changed since, so fields
// without a member of their own, such as nVBR, keep their stored value.
void CQixAEOpusCodec::FillCurrentEncodePara(tagQixAEEncodePara* para) const {
    *para = m_encPara;
    para->nEncoderSampleRate = RateForBandwidth(m_nMaxBandwidth);
    para->nBandwidth = static_cast<uint32_t>(m_nMaxBandwidth);
    para->nComplexity = static_cast<uint32_t>(m_nComplexity);
    para->nApplication = static_cast<uint32_t>(m_nApplication);
    para->bInbandFEC = m_bFec ? 1 : 0;
    // The settings in force, so the record can be handed back to InitEncoder.
    para->nParam32 = static_cast<uint32_t>(m_nLossCeiling);
    para->bVAD = m_bDtx ? 1 : 0;
    para->bDRED = m_bDred ? 1 : 0;
    opus_int32 bitrate = m_nBitRate;
    // Asks the encoder for the rate in force, which can differ from the stored one because of the
    // clamp to 500..512000.
    if (m_pEnc) opus_encoder_ctl(m_pEnc, OPUS_GET_BITRATE(&bitrate));
    para->nBitRate = static_cast<uint32_t>(bitrate);
}

int CQixAEOpusCodec::GetStatistics(tagQixAEEncodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (!m_pEnc) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    FillCurrentEncodePara(para);
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetEncoderParams(tagQixAEEncoderParams* params) {
    if (!params) return AUDIOCODEC_ERROR_POINTER;
    if (!m_pEnc) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    FillCurrentEncodePara(&params->para);
    params->nBitRate = params->para.nBitRate;
    params->nVBR = params->para.nVBR;
    params->nComplexity = static_cast<uint32_t>(m_nComplexity);
    params->nApplication = static_cast<uint32_t>(m_nApplication);
    params->nBandwidth = static_cast<uint32_t>(m_nMaxBandwidth);
    params->nMaxInternalRate = RateForBandwidth(m_nMaxBandwidth);
    return AUDIOCODEC_OK;
}

// Gives back the record InitDecoder accepted: its rate is the media rate, even when libopus itself
// decodes at 48 kHz.
int CQixAEOpusCodec::GetDecoderConfig(tagQixAEDecodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (!m_pDec) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    *para = m_decPara;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::SetSSRC(uint32_t ssrc) {
    m_dwSSRC = ssrc;
    return AUDIOCODEC_OK;
}

// Mode of the last packet decoded normally or used for FEC; concealment leaves it unchanged.
int CQixAEOpusCodec::GetDecoderMode(int* mode) {
    if (!mode) return AUDIOCODEC_ERROR_POINTER;
    *mode = m_nMode;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetLBRRFlag(int* flag) {
    if (!flag) return AUDIOCODEC_ERROR_POINTER;
    *flag = m_nLbrrFlag;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetInbandFECStatus(bool* enabled) {
    if (!enabled) return AUDIOCODEC_ERROR_POINTER;
    *enabled = m_bFec;
    return AUDIOCODEC_OK;
}

// 0 after InitEncoder or a successful Encode, 1 after a rejected block size or a libopus failure.
// Calls refused for a null pointer do not change it.
int CQixAEOpusCodec::GetLastEncodeState(int* state) {
    if (!state) return AUDIOCODEC_ERROR_POINTER;
    *state = m_nLastEncodeState;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetDredInfo(int* info) {
    if (!info) return AUDIOCODEC_ERROR_POINTER;
    *info = 0;  // no frame is ever a DRED frame here
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::SetMaxDredDuration(uint32_t duration) {
    m_nDredDuration = duration;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetPacketDuration(const uint8_t* payload, uint32_t len, uint32_t /*clockRate*/,
                                       uint32_t* duration) {
    if (!payload || !duration || len == 0) return AUDIOCODEC_ERROR_INVALIDARG;
    if (len > 0x7FFFFFFFu) return AUDIOCODEC_ERROR_BAD_PACKET;
    // Reads only the packet header, so no decoder is needed. Counting at 48 kHz makes 48 samples
    // one millisecond: 960 gives 20, and a 2.5 ms packet of 120 gives 2.
    int samples = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(len), 48000);
    if (samples < 0) return AUDIOCODEC_ERROR_BAD_PACKET;
    *duration = static_cast<uint32_t>(samples / 48);
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::SetConcealmentFlag(uint8_t /*flag*/) { return AUDIOCODEC_OK; }

int CQixAEOpusCodec::SetModelPathInfo(const tagQixAECodecModelPathInfo* info) {
    // A null record keeps the paths stored earlier and still succeeds.
    if (info) m_modelPath = *info;
    return AUDIOCODEC_OK;
}

int CQixAEOpusCodec::GetVersion(uint8_t* version) {
    if (!version) return AUDIOCODEC_ERROR_POINTER;
    *version = LibraryVersionByte();
    return AUDIOCODEC_OK;
}
