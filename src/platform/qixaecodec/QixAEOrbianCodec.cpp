/*
 * Runs a neural speech codec, reached through a table of function pointers, on mono 16-bit audio
 * in 20 ms frames, each processed as two 10 ms blocks. Model files must be loaded before
 * InitEncoder or InitDecoder can create a handle, and Encode and Decode need that handle. Encode
 * packs new frames behind lower-level copies of recent ones, taken from a history ring, so that a
 * lost packet can be made good from a later one. Decode takes one frame record, or nothing for a
 * lost frame, and writes 20 ms of sound. Media rates the codec does not take pass through a rate
 * converter on either side.
 */
#include "qixaecodec/QixAEOrbianCodec.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "qixaecodec/QixAECodecTrace.h"

namespace {
constexpr int kMaxPrimaries = kQixAEOrbianMaxPrimaries;
constexpr int kConverterRate = 48000;  // media rates the codec does not take go through 48 kHz
// Both sets together: the loader keeps going through its list until encoder and decoder models are
// complete, while each Init method asks for its own set.
constexpr uint32_t kAllModels = kQixAENeuralEncoderModels | kQixAENeuralDecoderModels;

// Model files load under one lock for the process: every channel's instance
// asks, and the codec's weight store has no lock of its own. Its flags and
// completeness record are read under the same lock (handle creation too):
// a load on another thread writes them.
std::mutex& LoadMutex() {
    static std::mutex m;
    return m;
}

bool CodecRate(uint32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}
// A multiple of 50 makes the 20 ms frame a whole number of samples: 22050 gives 441, while 11025
// would give 220.5 and is refused.
bool MediaRateOk(uint32_t rate) { return rate >= 8000 && rate <= 96000 && rate % 50 == 0; }
}  // namespace

// Returns whether both model sets are complete, not whether a given file loaded. A file that fails
// is traced and the loop moves on to the next one.
bool QixAELoadNeuralModels(const tagQixAENeuralCodecApi& api, const tagQixAECodecModelPathInfo* info) {
    std::lock_guard<std::mutex> lock(LoadMutex());
    // Loaded and complete (by another instance too): no file touched.
    bool complete = api.modelsComplete(kAllModels) != 0;
    // Without info the call is a plain query of the present state.
    if (!info) return complete;
    for (size_t i = 0; i < info->vecModelFiles.size() && !complete; ++i) {
        std::string path = info->sFolderPath;
        // An empty folder gets no slash, which would turn a relative file name into one at the
        // root.
        if (!path.empty() && path.back() != '/') path += '/';
        path += info->vecModelFiles[i];
        // Never with force: a reload would change weights under running handles.
        const int r = api.loadModelFile(path.c_str(), 0, 0, 0);
        QIXAECODEC_TRACE(r & 0x8000 ? 0 : 2, "QixAELoadNeuralModels, load " << path << " result=0x" << CMrOrdix(true)
                                                                           << r);
        // Asked again after each file, so files listed after the one that completes the sets are
        // not opened.
        complete = api.modelsComplete(kAllModels) != 0;
    }
    return complete;
}

CQixAEOrbianCodec::CQixAEOrbianCodec(const tagQixAECodecInst& codec, const tagQixAENeuralCodecApi& api)
    : m_bHp(codec.pltype == 105), m_api(api) {}

CQixAEOrbianCodec::~CQixAEOrbianCodec() {
    DestroyEncoder();
    DestroyDecoder();
}

// The handle is owned here. Clearing it lets the destructor or a repeated Init call this again
// without a double destroy, and makes Encode report that it is not initialized.
void CQixAEOrbianCodec::DestroyEncoder() {
    if (m_pEnc) m_api.encoderDestroy(m_pEnc);
    m_pEnc = nullptr;
}

void CQixAEOrbianCodec::DestroyDecoder() {
    if (m_pDec) m_api.decoderDestroy(m_pDec);
    m_pDec = nullptr;
}

int CQixAEOrbianCodec::LevelForBitRate(uint32_t bps) {
    // One level per 1000 bit/s, rounded down and held in range: 3900 gives 3 if the top level
    // allows it, and 500 gives 1, not 0.
    return static_cast<int>(std::clamp<uint32_t>(bps / 1000, 1, kQixAEOrbianMaxLevel));
}

// Number of earlier frames to repeat, by loss in percent: 9 gives 1, 10 gives 2, 25 gives 3.
int CQixAEOrbianCodec::DepthForLoss(uint32_t lossPct) { return lossPct >= 25 ? 3 : lossPct >= 10 ? 2 : 1; }

uint32_t CQixAEOrbianCodec::Flags(uint8_t avx2Asked, uint32_t base) const {
    // The function pointer may be null, so it is tested before the call. The portable flag is left
    // out when the caller asks for AVX2 and the codec reports that it can use it.
    const bool avx2 = avx2Asked && m_api.useAvx2Kernels && m_api.useAvx2Kernels();
    return base | (avx2 ? 0u : kQixAENeuralFlagPortable);
}

int CQixAEOrbianCodec::InitEncoder(tagQixAEEncodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    const uint32_t rate = para->nSampleRate;
    if (para->nChannels != 1 || !MediaRateOk(rate)) {
        QIXAECODEC_TRACE(0, "CQixAEOrbianCodec::InitEncoder, unsupported channels=" << para->nChannels
                                                                                   << " rate=" << rate);
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const bool convert = !CodecRate(rate);
    const int frame = static_cast<int>(rate / 50);
    // Encode needs exactly two codec blocks from each media frame, so a rate whose frame does not
    // convert to a fixed count is refused here. At 24000 Hz, 480 samples must become 960.
    if (convert && (!m_encConv.Init(static_cast<int>(rate), kConverterRate, frame) || !m_encConv.Exact(frame)))
        return AUDIOCODEC_ERROR_INVALIDARG;
    // The old encoder goes once the argument checks have passed. If a later step fails, m_pEnc
    // stays null and Encode refuses to run until an Init succeeds.
    DestroyEncoder();
    const uint32_t codecRate = convert ? kConverterRate : rate;
    // No level predictor: the send channel measures the frame's level itself.
    const uint32_t flags = Flags(para->bAVX2, 0);
    {
        std::lock_guard<std::mutex> lock(LoadMutex());
        // The encoder set is enough here: an instance that just sends does not need the decoder
        // models.
        if (!m_api.modelsComplete(kQixAENeuralEncoderModels)) {
            QIXAECODEC_TRACE(0, "CQixAEOrbianCodec::InitEncoder, encoder models not loaded");
            return AUDIOCODEC_ERROR_NOT_INITIALIZED;
        }
        m_pEnc = m_api.encoderInitialize(codecRate, 0, 0, flags);
    }
    if (!m_pEnc) {
        QIXAECODEC_TRACE(0, "CQixAEOrbianCodec::InitEncoder, encoder creation failed, rate=" << codecRate);
        return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    }
    m_bEncConvert = convert;
    m_nEncMediaSamples = frame;
    m_nEncBlock = static_cast<int>(codecRate / 100);
    m_encIn.assign(static_cast<size_t>(frame), 0);
    m_encCore.assign(static_cast<size_t>(2 * m_nEncBlock), 0);
    m_encPara = *para;
    // Records the rate the codec really runs at, which is 48000 when the media rate is converted.
    m_encPara.nEncoderSampleRate = codecRate;
    m_nBitRate = para->nBitRate ? para->nBitRate : 6000;
    // With no bit rate given the level goes straight to the top, and 6000 is the figure reported.
    m_nLevel = para->nBitRate ? LevelForBitRate(para->nBitRate) : kQixAEOrbianMaxLevel;
    m_bFec = para->bInbandFEC != 0;
    // Frames of an earlier encoder must not be repeated in the new stream, so the first packet
    // after this carries no copies.
    m_nHistory = 0;
    m_nHistoryNext = 0;
    m_nLastEncodeState = 0;
    QIXAECODEC_TRACE(2, "CQixAEOrbianCodec::InitEncoder, " << (m_bHp ? "HP" : "ULP") << " rate=" << rate
                                                           << " level=" << m_nLevel << " flags=0x" << CMrOrdix(true)
                                                           << flags);
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::InitDecoder(tagQixAEDecodePara para) {
    const uint32_t rate = para.nSampleRate;
    if (para.nChannels != 1 || !MediaRateOk(rate)) {
        QIXAECODEC_TRACE(0, "CQixAEOrbianCodec::InitDecoder, unsupported channels=" << para.nChannels
                                                                                   << " rate=" << rate);
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const bool convert = !CodecRate(rate);
    // No exact count is demanded here, unlike on the encoder side: Decode asks the converter how
    // many samples each frame will give.
    if (convert && !m_decConv.Init(kConverterRate, static_cast<int>(rate), 2 * kConverterRate / 100))
        return AUDIOCODEC_ERROR_INVALIDARG;
    // As on the encoder side, a failure after this point leaves no decoder, and Decode reports
    // that it is not initialized.
    DestroyDecoder();
    const uint32_t codecRate = convert ? kConverterRate : rate;
    // The decoder always conceals.
    const uint32_t flags = Flags(para.bAVX2, kQixAENeuralFlagConceal);
    {
        std::lock_guard<std::mutex> lock(LoadMutex());
        if (!m_api.modelsComplete(kQixAENeuralDecoderModels)) {
            QIXAECODEC_TRACE(0, "CQixAEOrbianCodec::InitDecoder, decoder models not loaded");
            return AUDIOCODEC_ERROR_NOT_INITIALIZED;
        }
        m_pDec = m_api.decoderInitialize(codecRate, 0, 0, flags);
    }
    if (!m_pDec) {
        QIXAECODEC_TRACE(0, "CQixAEOrbianCodec::InitDecoder, decoder creation failed, rate=" << codecRate);
        return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    }
    m_bDecConvert = convert;
    m_nDecBlock = static_cast<int>(codecRate / 100);
    m_decCore.assign(static_cast<size_t>(2 * m_nDecBlock), 0);
    // Sized for the converter's largest output, so Decode does not have to grow it. It stays empty
    // when no conversion is needed.
    m_decOut.assign(static_cast<size_t>(convert ? m_decConv.MaxOutput(2 * m_nDecBlock) : 0), 0);
    m_decPara = para;
    QIXAECODEC_TRACE(2, "CQixAEOrbianCodec::InitDecoder, rate=" << rate << " flags=0x" << CMrOrdix(true) << flags);
    return AUDIOCODEC_OK;
}

// InitEncoder overwrites bit rate, level, FEC and the values kept in m_encPara, so those settings
// have to come after it. The loss figure is not reset there. New values take effect at the next
// Encode, without recreating the encoder.
int CQixAEOrbianCodec::SetParameter(tagQixAECodecParameter p) {
    switch (p.id) {
        case QIXAE_PARAM_MAX_INTERNAL_RATE:
            if (p.value == 0) return AUDIOCODEC_ERROR_INVALIDARG;
            m_nMaxInternalRate = p.value;  // inert: the codec runs at 16 kHz
            return AUDIOCODEC_OK;
        case QIXAE_PARAM_BITRATE:
            if (p.value == 0) return AUDIOCODEC_ERROR_INVALIDARG;
            m_nBitRate = p.value;
            m_nLevel = LevelForBitRate(p.value);
            return AUDIOCODEC_OK;
        case QIXAE_PARAM_COMPLEXITY:
            if (p.value > 10) return AUDIOCODEC_ERROR_INVALIDARG;
            m_encPara.nComplexity = p.value;  // inert
            return AUDIOCODEC_OK;
        case QIXAE_PARAM_INBAND_FEC:
            m_bFec = p.value != 0;
            return AUDIOCODEC_OK;
        case QIXAE_PARAM_NETWORK:
            if (p.value > 100) return AUDIOCODEC_ERROR_INVALIDARG;
            m_nLoss = p.value;
            // A zero second value means no new bit rate. For example, 12 with 4000 sets the loss
            // to 12 % and asks for level 4, while 12 with 0 leaves the level alone.
            if (p.value2) {
                m_nBitRate = p.value2;
                m_nLevel = LevelForBitRate(p.value2);
            }
            return AUDIOCODEC_OK;
        case QIXAE_PARAM_APPLICATION:
            m_encPara.nApplication = p.value;  // inert
            return AUDIOCODEC_OK;
        case QIXAE_PARAM_VAD:
        case QIXAE_PARAM_DRED:
            return AUDIOCODEC_OK;  // inert: every frame is speech
        default:
            return AUDIOCODEC_ERROR_NOTIMPL;
    }
}

// Takes one or more whole media frames and produces one packet. The byte count and frame type are
// cleared first, so a failed call reports no output.
int CQixAEOrbianCodec::Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap,
                              uint32_t* outBytes, float* /*frameLevel*/, uint32_t* frameType) {
    if (outBytes) *outBytes = 0;
    if (frameType) *frameType = QIXAE_FRAME_NOTHING;
    if (!m_pEnc) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    if (!in || !out || !outBytes) return AUDIOCODEC_ERROR_POINTER;
    const uint32_t frameBytes = static_cast<uint32_t>(m_nEncMediaSamples) * 2;
    // At 16000 Hz a frame is 320 samples or 640 bytes, so 640 bytes make one frame and 1000 are
    // refused.
    if (inBytes == 0 || inBytes % frameBytes != 0 || inBytes / frameBytes > kMaxPrimaries) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const int k = static_cast<int>(inBytes / frameBytes);
    // Read once, so the size estimate and the packed records use the same level.
    const int level = m_nLevel;
    // Limited by the history, so no slot is read before it was filled: at 12 % loss the depth is
    // 2, but with one stored frame it is 1.
    const int d = CopiesOn() ? std::min(DepthForLoss(m_nLoss), m_nHistory) : 0;

    QixAEOrbianFrame copies[kQixAEOrbianMaxCopies];
    QixAEOrbianFrame primaries[kMaxPrimaries];
    // Starts at 1 for the byte ahead of the records.
    uint32_t need = 1;
    for (int r = 0; r < d; ++r) {
        const int j = d - r;  // oldest first
        // Copies are picked before the new frames enter the ring, so they come from earlier
        // packets. m_nHistoryNext is the next slot to write, j steps back is the frame wanted, and
        // adding kHistory keeps the index from going negative.
        copies[r] = m_history[(m_nHistoryNext - j + kHistory) % kHistory];
        // Older copies get fewer stages: at level 4 or above, frames three, two and one back are
        // sent at 2, 3 and 4. A copy never exceeds the current level, so at level 2 all three use
        // 2.
        copies[r].levels[0] = copies[r].levels[1] = static_cast<uint8_t>(std::min(level, 5 - j));
        need += static_cast<uint32_t>(qixae_orbian_record_bytes(copies[r].levels[0], copies[r].levels[1], true));
    }
    need += static_cast<uint32_t>(k * qixae_orbian_record_bytes(level, level, false));
    // Checked before any encoding, so a buffer that is too small does not advance the encoder or
    // the history.
    if (need > cap) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    }

    int16_t indices[kQixAEOrbianMaxLevel];
    for (int i = 0; i < k; ++i) {
        std::memcpy(m_encIn.data(), in + static_cast<size_t>(i) * frameBytes, frameBytes);
        const int16_t* core = m_encIn.data();
        if (m_bEncConvert) {
            if (m_encConv.Process(m_encIn.data(), m_nEncMediaSamples, m_encCore.data(),
                                  static_cast<int>(m_encCore.size())) != 2 * m_nEncBlock) {
                m_nLastEncodeState = 1;
                return AUDIOCODEC_ERROR_INTERNAL;
            }
            core = m_encCore.data();
        }
        QixAEOrbianFrame& f = primaries[i];
        // The encoder carries state from block to block, so the halves go in time order.
        for (int h = 0; h < 2; ++h) {
            m_api.encoderProcessBlock(m_pEnc, core + h * m_nEncBlock, nullptr, indices);
            for (int s = 0; s < kQixAEOrbianMaxLevel; ++s)
                f.indices[h][s] = static_cast<uint16_t>(static_cast<uint16_t>(indices[s]) & 0x3FFu);
        }
        // Kept with all stages: a copy takes the prefix its level allows.
        f.levels[0] = f.levels[1] = kQixAEOrbianMaxLevel;
        // Stored before the level is lowered for this packet. If the bit rate rises later, a copy
        // can then use more stages than the frame was first sent with.
        m_history[m_nHistoryNext] = f;
        m_nHistoryNext = (m_nHistoryNext + 1) % kHistory;
        // Stops at the ring size; from then on each new frame replaces the oldest.
        m_nHistory = std::min(m_nHistory + 1, kHistory);
        f.levels[0] = f.levels[1] = static_cast<uint8_t>(level);
    }
    uint32_t n = 0;
    if (qixae_orbian_pack(copies, d, primaries, k, out, cap, &n) != AUDIOCODEC_OK) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INTERNAL;
    }
    *outBytes = n;
    if (frameType) *frameType = QIXAE_FRAME_SPEECH;
    m_nLastEncodeState = 0;
    return AUDIOCODEC_OK;
}

// Decodes one record per call, not a whole packet: the repacketizer splits packets first. A null
// or empty payload stands for a lost frame and still yields 20 ms of sound.
int CQixAEOrbianCodec::Decode(const uint8_t* payload, uint32_t len, uint8_t* out, uint32_t cap,
                              uint32_t* outBytes, int* outValue, int /*option*/,
                              tagQixAEFecRecoveStruct* /*fec*/, int /*fecSwitch*/, int /*dredOffset*/,
                              std::shared_ptr<void> /*dredData*/) {
    if (outBytes) *outBytes = 0;
    if (outValue) *outValue = 0;
    if (!m_pDec) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    if (!out || !outBytes) return AUDIOCODEC_ERROR_POINTER;
    QixAEOrbianFrame f{};  // levels 0: a missing frame, concealed
    if (payload && len) {
        if (qixae_orbian_read_record(payload, len, &f, nullptr) != AUDIOCODEC_OK) return AUDIOCODEC_ERROR_BAD_PACKET;
    }
    const int coreSamples = 2 * m_nDecBlock;
    const int samples = m_bDecConvert ? m_decConv.OutputFor(coreSamples) : coreSamples;
    // Tested before the decoder runs, so a short buffer does not use up the frame. At 16000 Hz the
    // need is 320 samples, or 640 bytes.
    if (static_cast<uint64_t>(samples) * 2 > cap) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    int16_t indices[kQixAEOrbianMaxLevel];
    for (int h = 0; h < 2; ++h) {
        // Just the stages present in the record are copied, and the count goes along in the call
        // below, so the rest of indices is not meant to be read.
        for (int s = 0; s < f.levels[h]; ++s) indices[s] = static_cast<int16_t>(f.indices[h][s]);
        // Both halves go to the decoder even when nothing arrived, which keeps its state moving in
        // time. The choice between indices and null is made for each half by its own level.
        m_api.decoderProcessBlock(m_pDec, f.levels[h] ? indices : nullptr, m_decCore.data() + h * m_nDecBlock,
                                  f.levels[h]);
    }
    int written = coreSamples;
    if (m_bDecConvert) {
        written = m_decConv.Process(m_decCore.data(), coreSamples, m_decOut.data(), static_cast<int>(m_decOut.size()));
        if (written < 0) return AUDIOCODEC_ERROR_INTERNAL;
        std::memcpy(out, m_decOut.data(), static_cast<size_t>(written) * 2);
    } else {
        std::memcpy(out, m_decCore.data(), static_cast<size_t>(written) * 2);
    }
    *outBytes = static_cast<uint32_t>(written) * 2;
    // Samples, not bytes: outBytes is twice this number.
    if (outValue) *outValue = written;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::GetPacketChannels(const uint8_t*) { return 1; }

// Starts from the parameters given to InitEncoder and lays the current bit rate and copy state
// over them, since SetParameter may have changed both.
int CQixAEOrbianCodec::GetStatistics(tagQixAEEncodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (!m_pEnc) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    *para = m_encPara;
    para->nBitRate = m_nBitRate;
    para->bInbandFEC = CopiesOn() ? 1 : 0;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::GetDecoderConfig(tagQixAEDecodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (!m_pDec) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    *para = m_decPara;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::SetSSRC(uint32_t) { return AUDIOCODEC_OK; }
int CQixAEOrbianCodec::GetDecoderMode(int*) { return AUDIOCODEC_ERROR_NOTIMPL; }

// Repeated frames travel as records of their own, so there is no LBRR flag to report.
int CQixAEOrbianCodec::GetLBRRFlag(int* flag) {
    if (!flag) return AUDIOCODEC_ERROR_POINTER;
    *flag = 0;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::GetInbandFECStatus(bool* enabled) {
    if (!enabled) return AUDIOCODEC_ERROR_POINTER;
    *enabled = CopiesOn();
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::GetLastEncodeState(int* state) {
    if (!state) return AUDIOCODEC_ERROR_POINTER;
    *state = m_nLastEncodeState;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::GetEncoderParams(tagQixAEEncoderParams* params) {
    if (!params) return AUDIOCODEC_ERROR_POINTER;
    if (!m_pEnc) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    params->nBitRate = m_nBitRate;
    params->nVBR = 0;
    params->nComplexity = m_encPara.nComplexity;
    params->nApplication = m_encPara.nApplication;
    params->nBandwidth = m_encPara.nBandwidth;
    params->nMaxInternalRate = m_nMaxInternalRate;
    // Fills the nested block with the same live values. The encoder check above has already
    // passed, so this returns OK.
    return GetStatistics(&params->para);
}

int CQixAEOrbianCodec::GetDredInfo(int* info) {
    if (!info) return AUDIOCODEC_ERROR_POINTER;
    *info = 0;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::SetMaxDredDuration(uint32_t) { return AUDIOCODEC_OK; }

// Accepts both a whole packet and a single record, and answers in milliseconds whatever clock rate
// is passed.
int CQixAEOrbianCodec::GetPacketDuration(const uint8_t* payload, uint32_t len, uint32_t, uint32_t* duration) {
    if (!payload || !duration || len == 0) return AUDIOCODEC_ERROR_INVALIDARG;
    // The top bit of the first byte marks a bare record; a packet starts with it clear. With null
    // outputs, the read below serves as a validity check.
    if (payload[0] & 0x80) {
        // One frame record, as the repacketizer hands it on.
        if (qixae_orbian_read_record(payload, len, nullptr, nullptr) != AUDIOCODEC_OK)
            return AUDIOCODEC_ERROR_BAD_PACKET;
        *duration = kQixAEOrbianFrameMs;
        return AUDIOCODEC_OK;
    }
    QixAEOrbianPacketView v;
    if (qixae_orbian_split(payload, len, &v) != AUDIOCODEC_OK) return AUDIOCODEC_ERROR_BAD_PACKET;
    *duration = static_cast<uint32_t>(v.primaries) * kQixAEOrbianFrameMs;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::SetConcealmentFlag(uint8_t flag) {
    // Stored: the codec's concealment runs for every missing frame.
    m_bSilenceConceal = flag;
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::SetModelPathInfo(const tagQixAECodecModelPathInfo* info) {
    // The result is not passed on: if models are still incomplete, InitEncoder or InitDecoder
    // reports it. A null info is accepted and loads nothing.
    QixAELoadNeuralModels(m_api, info);
    return AUDIOCODEC_OK;
}

int CQixAEOrbianCodec::GetVersion(uint8_t* version) {
    if (!version) return AUDIOCODEC_ERROR_POINTER;
    *version = static_cast<uint8_t>(kQixAEOrbianVersion);
    return AUDIOCODEC_OK;
}
