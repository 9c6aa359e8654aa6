// The library's free functions: enumeration, creation and destruction of
// codecs and repacketizers, versions, bounded move.
#include <atomic>
#include <cstring>
#include <new>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAECodecTrace.h"
#include "qixaecodec/QixAEG711Codec.h"
#include "qixaecodec/QixAEG722Codec.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "qixaecodec/QixAEOpusCodec.h"
#include "qixaecodec/QixAEOpusRepacketizer.h"
#include "qixaecodec/QixAEOrbianCodec.h"
#include "qixaecodec/QixAEOrbianRepacketizer.h"

namespace {
constexpr uint8_t kLibraryVersion = 1;

// All three pointers start null and are atomic because creation may run on any thread while a
// registration stores a new value.
std::atomic<QixAENeuralCodecFactory> g_neuralCodec{nullptr};
std::atomic<QixAENeuralRepacketizerFactory> g_neuralRepacketizer{nullptr};
// Only the address is kept, and each later neural creation dereferences it, so a registered table
// has to stay valid for as long as it is registered.
std::atomic<const tagQixAENeuralCodecApi*> g_neuralApi{nullptr};

// The factory seam (tests) wins over the entry-point table while either of
// its factories is set.
bool FactorySeamSet() { return g_neuralCodec.load() || g_neuralRepacketizer.load(); }

bool IsNeural(int pt) { return pt == 105 || pt == 106; }
}  // namespace

int QixAEGetSupportedCodecNum(int* count) {
    if (!count) return AUDIOCODEC_ERROR_POINTER;
    *count = kQixAECodecTableRowCount;
    return AUDIOCODEC_OK;
}

int EnumerateQixAECodec(tagQixAECodecInst* out, int index) {
    if (!out) return AUDIOCODEC_ERROR_POINTER;
    // A failed fill is reported as an invalid argument, so a caller can tell a bad index from a
    // null out pointer.
    if (!QixAECodecTableFill(index, out)) return AUDIOCODEC_ERROR_INVALIDARG;
    return AUDIOCODEC_OK;
}

int CreateQixAECodecInstanceWithCID(IQixAECodec** out, const tagQixAECodecInst& codec,
                                    uint32_t callId, uint8_t flag) {
    if (!out) return AUDIOCODEC_ERROR_POINTER;
    *out = nullptr;
    try {
        // The payload type alone selects the class; name, clock rate and bit rate in the
        // descriptor play no part in the choice.
        switch (codec.pltype) {
            // Types 0 and 8 share one class: by the RTP standard 0 is mu-law and 8 is A-law, and
            // the second argument tells them apart.
            case 0: *out = new CQixAEG711Codec(codec, false); break;
            case 8: *out = new CQixAEG711Codec(codec, true); break;
            case 9: *out = new CQixAEG722Codec(codec); break;
            case 101: *out = new CQixAEOpusCodec(codec, callId, flag); break;
            case 105:
            case 106: {
                // A set seam hides the table completely. With only the repacketizer factory set, f
                // below is null, and the call succeeds with a null instance even if a table is
                // registered.
                if (FactorySeamSet()) {
                    QixAENeuralCodecFactory f = g_neuralCodec.load();
                    // The factory's own result goes straight back to the caller, so the trace at
                    // the end is skipped on this path.
                    if (f) return f(out, codec, callId, flag);
                } else if (const tagQixAENeuralCodecApi* api = g_neuralApi.load()) {
                    *out = new CQixAEOrbianCodec(codec, *api);
                }
                break;
            }
            default: break;  // not carried: success with no instance
        }
    } catch (const std::bad_alloc&) {
        QIXAECODEC_TRACE(0, "CreateQixAECodecInstanceWithCID, Failed to allocate memory! pltype="
                                << codec.pltype);
        *out = nullptr;
        return AUDIOCODEC_ERROR_OUT_OF_MEMORY;
    }
    // Also reached for a payload type without a codec; the instance then prints as null although
    // the call returns success.
    QIXAECODEC_TRACE(2, "CreateQixAECodecInstanceWithCID, pltype=" << codec.pltype << " name="
                            << codec.plname << " instance=" << static_cast<const void*>(*out)
                            << " [cid=" << callId << "]");
    return AUDIOCODEC_OK;
}

int DestroyQixAECodecInstance(IQixAECodec* codec) {
    // The virtual destructor picks the right class, and deleting null does nothing. Instances made
    // by a factory end here too, so they must come from new.
    delete codec;
    return AUDIOCODEC_OK;
}

int CreateQixAERepacketizerInstance(IQixAERepacketizer** out, int payloadType,
                                    uint8_t codecVersion) {
    if (!out) return AUDIOCODEC_ERROR_POINTER;
    *out = nullptr;
    try {
        // Types 0, 8 and 9 match neither branch and give success with a null repacketizer, so
        // callers have to test the pointer as well as the result.
        if (payloadType == 101) {
            *out = new CQixAEOpusRepacketizer(payloadType, codecVersion);
        } else if (IsNeural(payloadType)) {
            if (FactorySeamSet()) {
                QixAENeuralRepacketizerFactory f = g_neuralRepacketizer.load();
                if (f) return f(out, payloadType, codecVersion);
            } else if (g_neuralApi.load()) {
                *out = new CQixAEOrbianRepacketizer(payloadType, codecVersion);
            }
        }
    } catch (const std::bad_alloc&) {
        return AUDIOCODEC_ERROR_OUT_OF_MEMORY;
    }
    return AUDIOCODEC_OK;
}

int DestroyQixAERepacketizerInstance(IQixAERepacketizer* repacketizer) {
    delete repacketizer;
    return AUDIOCODEC_OK;
}

int GetAudioCodecVersions(QixAECodecVersionOption option, IQixAECodec* codec, uint8_t* buf,
                          uint32_t size, int* count, const tagQixAECodecModelPathInfo* /*info*/) {
    if (!buf || !count) return AUDIOCODEC_ERROR_POINTER;
    if (option < QIXAE_CODEC_VERSION_ENCODER || option > QIXAE_CODEC_VERSION_DECODER)
        return AUDIOCODEC_ERROR_INVALIDARG;
    uint8_t v[10];
    int n = 0;
    // The codec's byte comes first only when there is a codec that reports one; otherwise the
    // library version moves to position 0 and the count drops from 3 to 2.
    if (codec) {
        uint8_t b = 0;
        if (codec->GetVersion(&b) == AUDIOCODEC_OK) v[n++] = b;
    }
    v[n++] = kLibraryVersion;
    v[n++] = CQixAEOpusCodec::LibraryVersionByte();
    // A short buffer cuts the tail: with a codec and size 2, n is 3 and m is 2, so the Opus byte
    // is dropped. Size 0 copies nothing and reports 0.
    const int m = static_cast<int>(size < static_cast<uint32_t>(n) ? size : static_cast<uint32_t>(n));
    std::memcpy(buf, v, m);
    *count = m;
    return AUDIOCODEC_OK;
}

int memmove_s(void* dest, size_t destMax, const void* src, size_t count) {
    // errno-style like the engine's other bounded functions: 22 on any
    // violated constraint.
    constexpr int kEinval = 22;
    // Half the size_t range. A negative length converted to size_t lands above it, so -1 is
    // refused before anything is written.
    constexpr size_t kMax = ~static_cast<size_t>(0) >> 1;
    if (!dest || destMax == 0 || destMax > kMax) return kEinval;
    // The destination was checked first, so zeroing destMax bytes is within the stated bound. With
    // destMax 4 and count 5, four bytes become zero and nothing is copied. A null source is
    // refused even when count is 0.
    if (!src || count > destMax) {
        std::memset(dest, 0, destMax);
        return kEinval;
    }
    // memmove allows the two ranges to overlap; a count of 0 leaves the destination as it was.
    if (count) std::memmove(dest, src, count);
    return 0;
}

void QixAERegisterNeuralCodec(QixAENeuralCodecFactory codecFactory,
                              QixAENeuralRepacketizerFactory repacketizerFactory) {
    // Two separate stores, not one atomic step: a creation running in between could see the new
    // codec factory with the old repacketizer factory. Passing null for both hands types 105 and
    // 106 back to the table.
    g_neuralCodec.store(codecFactory);
    g_neuralRepacketizer.store(repacketizerFactory);
}

bool QixAERegisterNeuralCodecApi(const tagQixAENeuralCodecApi* api) {
    // Null passes this check and clears the registration. A table missing any entry is refused as
    // a whole, and the one registered before stays in force.
    if (api && (!api->encoderInitialize || !api->encoderDestroy || !api->encoderProcessBlock ||
                !api->encoderVersion || !api->decoderInitialize || !api->decoderDestroy ||
                !api->decoderProcessBlock || !api->decoderVersion || !api->codecVersion ||
                !api->loadModelFile || !api->modelsComplete)) {
        QIXAECODEC_TRACE(0, "QixAERegisterNeuralCodecApi, incomplete entry-point table refused");
        return false;
    }
    // No trace on success: this runs from a static constructor when the
    // engine library loads.
    g_neuralApi.store(api);
    return true;
}

const tagQixAENeuralCodecApi* QixAEGetNeuralCodecApi() { return g_neuralApi.load(); }

int QixAEPreloadNeuralModels(const tagQixAECodecModelPathInfo* info) {
    const tagQixAENeuralCodecApi* api = g_neuralApi.load();
    if (!api) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    // A failed load and an absent table give the same code, so the result does not tell the caller
    // which one happened.
    return QixAELoadNeuralModels(*api, info) ? AUDIOCODEC_OK : AUDIOCODEC_ERROR_NOT_INITIALIZED;
}
