// Local data taps and external processing hooks: each point number is routed
// to the component that owns the point (device manager, codec send channel,
// channel manager); the engine keeps no list of its own and never owns or
// references the application's objects. Caller's thread, no engine lock.
#include <cstdint>

#include "codecchannel/QixAeRecordChannel.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace {
// Answer for an absent codec send channel, and also for type 4, which has no tap even when that
// channel exists.
constexpr int kNoSendChannel = static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
// Adding and removing a type 2 tap both pass this value, so the two calls address the same kind of
// tap; change them together.
const auto kTapTypeZero = static_cast<ulmarin::DataExternalTransportType>(0);
}  // namespace

int CQixAudioEngineImpl::AddAudioLocalDataTransport(IQixAeAudioDataExternalTransport* transport,
                                                    AudioLocalDataTransportType type) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::AddAudioLocalDataTransport type = " << static_cast<int>(type));
    // The type decides which component receives the transport. A value outside 1 to 7 falls to the
    // default and returns 0 with nothing registered, unlike the processing hooks below, which
    // reject an unknown location.
    switch (static_cast<int>(type)) {
        case 1:
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::AddDataTransportCaptureRawDataHW handle = "
                                              << static_cast<const void*>(transport));
            // The pointer is passed on without a null test, and 0 is returned whatever the callee
            // does with it.
            AddCaptureLocalDataTransport(transport);
            return 0;
        case 2:
            if (m_pCodecRecordChannel == nullptr) return kNoSendChannel;
            return m_pCodecRecordChannel->AddLocalDataTransport(transport, kTapTypeZero);
        case 3:
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::AddDataTransportPlaybackToHardware handle = "
                                              << static_cast<const void*>(transport));
            // Tested after the first trace, so a refused call still leaves its null handle in the
            // log. The second trace appears just for a transport that was handed over.
            if (transport == nullptr) return kPointer;
            AddPlaybackLocalDataTransport(transport);
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::AddDataTransportPlaybackToHardware handle = "
                                              << static_cast<const void*>(transport) << ", to AudioDeviceManager.");
            return 0;
        case 4:
            // The echo canceller's linear output has no tap point.
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::AddDataTransportLinearoutputFromAEC handle = "
                                              << static_cast<const void*>(transport));
            return kNoSendChannel;
        // Types 5 to 7 return the owning component's own result, so null handling and errors are
        // decided there and not in this switch.
        case 5: return static_cast<int>(AddDataTransportAudioContentBeforEncode(transport));
        case 6: return static_cast<int>(AddDataTransportPlaybackAfterAGC(transport));
        case 7: return static_cast<int>(AddDataTransportPlaybacktBeforeMixing(transport));
        default: return 0;
    }
}

// Mirror of AddAudioLocalDataTransport. The type must be the one used when adding, because it
// alone picks the component that is asked; another type would leave the original registration in
// place.
int CQixAudioEngineImpl::RemoveAudioLocalDataTransport(IQixAeAudioDataExternalTransport* transport,
                                                       AudioLocalDataTransportType type) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RemoveAudioLocalDataTransport type = " << static_cast<int>(type));
    switch (static_cast<int>(type)) {
        case 1:
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RemoveDataTransportCaptureRawDataHW handle = "
                                              << static_cast<const void*>(transport));
            RemoveCaptureLocalDataTransport(transport);
            return 0;
        case 2:
            // Teardown clears this pointer before it deletes the channels, so a removal that comes
            // after that gets kNoSendChannel and does not reach a freed object.
            if (m_pCodecRecordChannel == nullptr) return kNoSendChannel;
            return m_pCodecRecordChannel->RemoveLocalDataTransport(transport, kTapTypeZero);
        case 3:
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RemoveDataTransportPlaybackToHardware handle = "
                                              << static_cast<const void*>(transport));
            if (transport == nullptr) return kPointer;
            RemovePlaybackLocalDataTransport(transport);
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RemoveDataTransportPlaybackToHardware handle = "
                                              << static_cast<const void*>(transport) << ", from AudioDeviceManager.");
            return 0;
        case 4:
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RemoveDataTransportLinearoutputFromAEC handle = "
                                              << static_cast<const void*>(transport));
            // Same answer as adding at this point: since no transport can be registered there,
            // there is nothing to take out.
            return kNoSendChannel;
        case 5: return static_cast<int>(RemoveDataTransportAudioContentBeforEncode(transport));
        case 6: return static_cast<int>(RemoveDataTransportPlaybackAfterAGC(transport));
        case 7: return static_cast<int>(RemoveDataTransportPlaybacktBeforeMixing(transport));
        default: return 0;
    }
}

// Validates the location first, then the pointer, then routes to the owner. The location number is
// used both as an index into the trace texts and as the case label.
int CQixAudioEngineImpl::AddMediaExternalProcessing(IQixAeMediaExternalProcessing* processing,
                                                    MediaExternalProcessingLocation location) {
    const int where = static_cast<int>(location);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::AddMediaExternalProcessing, processing="
                                      << static_cast<const void*>(processing) << ",location:" << where);
    // Entry where - 1 belongs to case where, so the order must follow the case numbers. A new
    // location needs a text, a wider bound and a case, here and in RemoveMediaExternalProcessing.
    static const char* const kTexts[6] = {
        "CQixAudioEngineImpl::AddMediaExternalProcessingCaptureFromHardware,processing = ",
        "CQixAudioEngineImpl::AddMediaExternalProcessingCaptureBeforeEncode,processing = ",
        "CQixAudioEngineImpl::AddMediaExternalProcessingAudioContentBeforeEncode,processing = ",
        "CQixAudioEngineImpl::AddMediaExternalProcessingPlaybackToHardware,processing = ",
        "CQixAudioEngineImpl::AddMediaExternalProcessingPlaybackBeforeAEC,processing = ",
        "CQixAudioEngineImpl::AddMediaExternalProcessingPlaybackBeforeMixing,processing = "};
    // Must come before the table is indexed. Location 6 gives 5, the last entry; 7 gives 6 and is
    // rejected; 0 wraps round to 4294967295 and is rejected as well.
    if (static_cast<unsigned>(where) - 1u >= 6u) return static_cast<int>(TAV_E_INVALIDARG);
    QIXAE_TRACE_CID(2, m_uCallID, kTexts[where - 1] << static_cast<const void*>(processing));
    // The location has been judged by now, so location 9 with a null pointer returns
    // TAV_E_INVALIDARG, while location 2 with a null pointer returns TAV_E_POINTER.
    if (processing == nullptr) return kPointer;
    switch (where) {
        case 1: return AddCaptureDataExternalProcessing(processing);
        case 2:
            // This location lives in the codec send channel, so the hook can be added once that
            // channel exists. Nothing is remembered here, and the caller has to add it again
            // later.
            if (m_pCodecRecordChannel == nullptr) {
                QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::AddMediaExternalProcessingCaptureBeforeEncode,, "
                                              "record channel is not created");
                return kNoSendChannel;
            }
            return m_pCodecRecordChannel->AddCaptureDataExternalProcessing(processing);
        case 3: return static_cast<int>(AddAudioContentExternalProcessingBeforEncode(processing));
        case 4: return AddPlaybackDataExternalProcessing(processing);
        case 5: return static_cast<int>(AddDataExternalProcessingPlaybackBeforeAEC(processing));
        // Just location 6 can arrive here, since the range test has ruled out all numbers without
        // a case of their own.
        default: return static_cast<int>(AddDataExternalProcessingPlaybackBeforeMixing(processing));
    }
}

// Needs the same location that was given when adding, since each location leads to a different
// removal call. The order of the checks, and so the error reported for a doubly wrong call,
// matches the add side.
int CQixAudioEngineImpl::RemoveMediaExternalProcessing(IQixAeMediaExternalProcessing* processing,
                                                       MediaExternalProcessingLocation location) {
    const int where = static_cast<int>(location);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RemoveAudioDataExternalProcessing, processing = "
                                      << static_cast<const void*>(processing) << ",location:" << where);
    static const char* const kTexts[6] = {
        "CQixAudioEngineImpl::RemoveMediaExternalProcessingCaptureFromHardware,processing = ",
        "CQixAudioEngineImpl::RemoveMediaExternalProcessingCaptureBeforeEncode,processing = ",
        "CQixAudioEngineImpl::RemoveMediaExternalProcessingAudioContentBeforeEncode,processing = ",
        "CQixAudioEngineImpl::RemoveMediaExternalProcessingPlaybackToHardware,processing = ",
        "CQixAudioEngineImpl::RemoveMediaExternalProcessingPlaybackBeforeAEC,processing = ",
        "CQixAudioEngineImpl::RemoveMediaExternalProcessingPlaybackBeforeMixing,processing = "};
    // The same bound as on the add side protects kTexts[where - 1]; the two tables have equal
    // length and order.
    if (static_cast<unsigned>(where) - 1u >= 6u) return static_cast<int>(TAV_E_INVALIDARG);
    QIXAE_TRACE_CID(2, m_uCallID, kTexts[where - 1] << static_cast<const void*>(processing));
    if (processing == nullptr) return kPointer;
    switch (where) {
        case 1: return RemoveCaptureDataExternalProcessing(processing);
        case 2:
            // Also the outcome once the engine has been torn down, because the pointer is null
            // from then on; the caller can take it that no codec channel is left to call the hook.
            if (m_pCodecRecordChannel == nullptr) {
                QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::RemoveMediaExternalProcessingCaptureBeforeEncode, "
                                              "record channel is not created");
                return kNoSendChannel;
            }
            return m_pCodecRecordChannel->RemoveCaptureDataExternalProcessing(processing);
        case 3: return static_cast<int>(RemoveAudioContentExternalProcessingBeforEncode(processing));
        case 4: return RemovePlaybackDataExternalProcessing(processing);
        case 5: return static_cast<int>(RemoveDataExternalProcessingPlaybackBeforeAEC(processing));
        default: return static_cast<int>(RemoveDataExternalProcessingPlaybackBeforeMixing(processing));
    }
}

int CQixAudioEngineImpl::SetLocalAudioCsi(unsigned int csi) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetLocalAudioCsi csi = " << csi);
    // The value is not kept on the engine, so a csi set before the codec channel exists is lost
    // and must be set again afterwards.
    if (m_pCodecRecordChannel == nullptr) return kNoSendChannel;
    // The return value is 0 once the call is made; it says that a channel was there to take the
    // csi, nothing about what the channel did with it.
    m_pCodecRecordChannel->SetLocalAudioCsi(csi);
    return 0;
}
