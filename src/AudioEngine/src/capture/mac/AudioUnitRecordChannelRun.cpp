/*
 * Runs the input AudioUnit of a macOS record channel: starts, pauses, stops and rebuilds it, and
 * passes what it captures to the command handle. While the unit runs it calls InputProc, which
 * renders into m_pAudioBufferList and hands the frames to HandleInputData, where separate channel
 * buffers are interleaved and written on. The callback does work only while m_bStarted is set and
 * m_bPaused is clear, so the control methods steer it through these two flags. Starved capture and
 * changed stream formats both reach the error sink as the same request to reinitialise the engine.
 */
#include <cstdlib>
#include <cstring>

#include "capture/mac/AudioUnitRecordChannel.h"
#include "capture/mac/RecordChannelTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"

namespace {

// These addresses are shared by the adding, reading and removing code, so a listener is taken off
// with the same address it was put on with. The first two are asked of the device in its input
// scope, the last two of a stream object, in global scope.
const AudioObjectPropertyAddress kDataSourceAddress{kAudioDevicePropertyDataSource, kAudioObjectPropertyScopeInput,
                                                    kAudioObjectPropertyElementMain};
const AudioObjectPropertyAddress kStreamsAddress{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput,
                                                 kAudioObjectPropertyElementMain};
const AudioObjectPropertyAddress kDirectionAddress{kAudioStreamPropertyDirection, kAudioObjectPropertyScopeGlobal,
                                                   kAudioObjectPropertyElementMain};
const AudioObjectPropertyAddress kPhysicalFormatAddress{kAudioStreamPropertyPhysicalFormat,
                                                        kAudioObjectPropertyScopeGlobal,
                                                        kAudioObjectPropertyElementMain};

}  // namespace

// A second call on a started channel returns 0 without touching the unit. After a failed start
// m_bStarted stays false, so the call can simply be repeated.
OSStatus CAudioUnitRecordChannel::StartRecordChannel() {
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::StartRecordChannel Begin");
    // Cleared even when the channel already runs, so the next render failure that gets logged is
    // notified again.
    m_bRenderErrorReported = false;
    if (m_bStarted) return 0;
    OSStatus err;
    {
        // The braces end the tracer right after the call, so it spans AudioOutputUnitStart alone
        // and not the error handling.
        CMrUtilFuncTracer t(true, 2, QIXAE_TRACE_MODULE,
                            "CAudioUnitRecordChannel::AudioUnitAPI Cost Time Info: StartRecordChannel AudioOutputUnitStart!");
        err = AudioOutputUnitStart(m_InputUnit);
    }
    if (err != 0) {
        UpdateStartMetrics(static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED), err, false, 3600000);
        SendCaptureErrorNotification(&m_DeviceRecord, static_cast<int>(TAV_E_CAPTURE_UNIT_START_FAILED), err, 0, 0);
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::StartRecordChannel,call AudioOutputUnitStart failed, err = " << err);
    } else {
        // The window must be fresh before m_bStarted opens the callback; otherwise the idle time
        // before this start would count as missing audio.
        RestartStarvationWindow();
        m_bStarted = true;
    }
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::StartRecordChannel end, err = " << err);
    return err;
}

// On failure m_bStarted stays true and the counters are left alone, because the callback may still
// be running and a later call has to try the stop again. The pause flag and the once-only error
// flag are cleared in both cases.
OSStatus CAudioUnitRecordChannel::StopRecordChannel() {
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::StopRecordChannel Begin");
    // With the unit not started no callback counts, so the counters can be cleared here without a
    // stop.
    if (!m_bStarted) {
        m_uTotalCapturedBytes = 0;
        m_uRenderErrorCount = 0;
        return 0;
    }
    OSStatus err;
    {
        CMrUtilFuncTracer t(true, 2, QIXAE_TRACE_MODULE,
                            "CAudioUnitRecordChannel::AudioUnitAPI Cost Time Info: StopRecordChannel AudioOutputUnitStop");
        err = AudioOutputUnitStop(m_InputUnit);
    }
    if (err != 0) {
        UpdateStartMetrics(static_cast<int>(TAV_E_CAPTURE_UNIT_STOP_FAILED), err, false, 3600000);
        SendCaptureErrorNotification(&m_DeviceRecord, static_cast<int>(TAV_E_CAPTURE_UNIT_STOP_FAILED), err, 0, 0);
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::StopRecordChannel,call AudioOutputUnitStop failed, err = " << err);
    } else {
        // The callback counts these; the stop has waited for the last one.
        m_uTotalCapturedBytes = 0;
        m_uRenderErrorCount = 0;
        m_bStarted = false;
    }
    m_bPaused = false;
    m_bRenderErrorReported = false;
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::StopRecordChannel end,call AudioOutputUnitStop err = " << err);
    return err;
}

// Pausing stops the unit but leaves m_bStarted set; that is how the resume knows it has to start
// the unit again. On a channel that is not started only the flag changes, and asking for the state
// already held does nothing.
OSStatus CAudioUnitRecordChannel::PauseRecordChannel(bool pause) {
    QIXAE_MAC_TRACE_PLAIN(3, "CAudioUnitRecordChannel::PauseRecordChannel begin");
    if (pause == m_bPaused) return 0;
    // Set before the unit is stopped, so a callback that still arrives during the stop drops out
    // at its first checks.
    m_bPaused = pause;
    OSStatus err = 0;
    if (m_bStarted) {
        // The paused time is no missing audio.
        if (!pause) RestartStarvationWindow();
        err = pause ? AudioOutputUnitStop(m_InputUnit) : AudioOutputUnitStart(m_InputUnit);
    }
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::PauseRecordChannel end,err = " << err);
    return 0;
}

// Tears down in order of dependence: the unit is stopped first, then uninitialised and disposed,
// and only then are the buffers its callback renders into freed. Freeing them earlier could pull
// memory from under a running InputProc.
void CAudioUnitRecordChannel::ClearChannel() {
    RemoveDeviceListeners(m_InputDeviceID);
    StopRecordChannel();
    {
        CMrUtilFuncTracer t(true, 2, QIXAE_TRACE_MODULE,
                            "CAudioUnitRecordChannel::AudioUnitAPI Cost Time Info: ClearChannel AudioUnitUninitialize");
        AudioUnitUninitialize(m_InputUnit);
        AudioComponentInstanceDispose(m_InputUnit);
    }
    // The pointers are nulled along with the release, so InputProc's null check and the next Init
    // do not meet stale ones.
    m_InputUnit = nullptr;
    DestroyAudioBufferList(m_pAudioBufferList);
    m_pAudioBufferList = nullptr;
    std::free(m_pInterleaveBuffer);
    m_pInterleaveBuffer = nullptr;
    // Must fall to 0 together with the pointer, since HandleInputData decides from both whether
    // the buffer is large enough.
    m_uInterleaveCapacity = 0;
    m_bInited = false;
}

// Rebuilds the unit with the settings the object already holds and brings it back to the state it
// was in. Returns -1 when the channel was never initialised, Init's error when the rebuild fails,
// and otherwise the result of the restart, or 0 if the channel was not started.
OSStatus CAudioUnitRecordChannel::ReSetChannel(CFStringRef uid) {
    if (!m_bInited) return -1;
    // Both flags are read before ClearChannel, because the stop inside it clears them.
    const bool paused = m_bPaused;
    const bool started = m_bStarted;
    // Init takes the uid again; hold it across the tear-down.
    if (uid != nullptr) CFRetain(uid);
    ClearChannel();
    // Init works on this local; m_uSampleRate takes the value back only after Init has succeeded.
    UInt32 rate = m_uSampleRate;
    const QixAEdeviceID record = m_DeviceRecord;
    OSStatus err = Init(rate, m_uSliceTime, m_InputDeviceID, uid, m_pCommandHandle, m_pErrorMessageSink, &record,
                        m_pVarod);
    if (uid != nullptr) CFRelease(uid);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::ReSetChannel Init failed, err = " << err);
        return err;
    }
    m_uSampleRate = rate;
    OSStatus result = 0;
    if (started) {
        result = StartRecordChannel();
        // A paused channel is started first and then paused, so that m_bStarted is set and a later
        // resume really starts the unit.
        if (paused) PauseRecordChannel(true);
    }
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::ReSetChannel");
    return result;
}

OSStatus CAudioUnitRecordChannel::ReSetDevice(CFStringRef uid, const QixAEdeviceID* device) {
    SetUid(uid);
    const AudioDeviceID id = GetDeviceIDByUID(uid);
    // When the uid resolves to the device already in use, the running unit is left alone.
    if (id == m_InputDeviceID) return 0;
    m_InputDeviceID = id;
    CopyDeviceId(&m_DeviceRecord, device);
    return ReSetChannel(uid);
}

// Bytes and start time restart together, because HandleInputData compares the audio they stand for
// with the time that passed. The callback count is not reset, so the first window may close after
// fewer than 1000 callbacks; both sides shrink alike and the comparison still holds.
void CAudioUnitRecordChannel::RestartStarvationWindow() {
    // Runs while no callback counts: the unit is stopped, or m_bStarted is
    // not yet set (the callback returns early until it is).
    m_uTotalCapturedBytes = 0;
    m_ullStatisticsStartNs.store(mr_steady_now_ns(), std::memory_order_relaxed);
}

// Replaces the render list with one for the given number of frames, capped at kMaxBufferFrames.
// The capped size is stored first because the allocation is computed from it. If allocation fails
// the list is null, and InputProc skips its work from then on. m_ClientFormat must be set before
// the call.
int CAudioUnitRecordChannel::ResetAudioBufferList(UInt32 frames) {
    m_uBufferFrameSize = frames < kMaxBufferFrames ? frames : kMaxBufferFrames;
    DestroyAudioBufferList(m_pAudioBufferList);
    m_pAudioBufferList = AllocateAudioBufferList(m_ClientFormat.mChannelsPerFrame,
                                                 m_ClientFormat.mBytesPerFrame * m_uBufferFrameSize,
                                                 (m_ClientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0);
    return m_pAudioBufferList != nullptr ? 0 : -1;
}

// The unit calls this when input is ready, but the samples are not in the list it passes; they are
// fetched with AudioUnitRender into the channel's own list. The refCon is the channel itself.
OSStatus CAudioUnitRecordChannel::InputProc(void* refCon, AudioUnitRenderActionFlags* flags,
                                            const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                            AudioBufferList* ignored) {
    (void)ignored;
    auto* self = static_cast<CAudioUnitRecordChannel*>(refCon);
    if (self == nullptr) return 0;
    // These cases return 0 rather than an error: nothing has gone wrong, the audio is just not
    // wanted yet or any more.
    if (self->m_pAudioBufferList == nullptr || self->m_bPaused || !self->m_bStarted) return 0;
    // A callback longer than the list makes it grow, for example from 512 to 1024 frames if the
    // maximum allows. Once the list has reached kMaxBufferFrames, no further allocation is tried.
    if (frames > self->m_uBufferFrameSize && self->m_uBufferFrameSize < kMaxBufferFrames) {
        int err = self->ResetAudioBufferList(frames);
        if (err != 0) {
            QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::InputProc, Reset audio buffer list err, err = "
                                         << err << ", callID = " << self->m_uCallID);
            return -1;
        }
    }
    // Never more than the list holds: a longer callback is served with the
    // frames that fit.
    const UInt32 n = frames < self->m_uBufferFrameSize ? frames : self->m_uBufferFrameSize;
    AudioBufferList* list = self->m_pAudioBufferList;
    const UInt32 perBuffer = n * self->m_ClientFormat.mBytesPerFrame *
                             (list->mNumberBuffers == 1 ? self->m_ClientFormat.mChannelsPerFrame : 1);
    // Set again before each render, because AudioUnitRender takes the size as the room available
    // and may write back a smaller one. Non-interleaved stereo float with 512 frames gives 512 * 4
    // = 2048 bytes in each of the two buffers.
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) list->mBuffers[i].mDataByteSize = perBuffer;
    OSStatus err = AudioUnitRender(self->m_InputUnit, flags, time, bus, n, list);
    if (err == 0) {
        self->HandleInputData(n);
        return 0;
    }
    // Logs the first failure and then one in every thousand, so a unit that keeps failing does not
    // flood the trace. The counter is raised after the test, which is why the very first error, at
    // count 0, gets through.
    if (self->m_uRenderErrorCount % 1000 == 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::InputProc, call AudioUnitRender, err = "
                                     << err << ", ioActionFlags:" << static_cast<const void*>(flags)
                                     << ", inBusNumber:" << bus << ", inNumberFrames:" << frames
                                     << ", callID = " << self->m_uCallID);
        // The exchange lets one notification out until a start or stop clears the flag again.
        if (!self->m_bRenderErrorReported.exchange(true)) {
            self->SendCaptureErrNotification(static_cast<int>(TAV_E_CAPTURE_RENDER_FAILED), err);
        }
    }
    ++self->m_uRenderErrorCount;
    return err;
}

// Passes one rendered block to the command handle as interleaved float and keeps the starvation
// statistics. Returns the handle's result, or TAV_E_AUDIO_FAIL when there are no frames, no handle
// or no interleave buffer.
int CAudioUnitRecordChannel::HandleInputData(UInt32 frames) {
    if (frames == 0) return static_cast<int>(TAV_E_AUDIO_FAIL);
    const UInt32 channels = m_ClientFormat.mChannelsPerFrame;
    int result = static_cast<int>(TAV_E_AUDIO_FAIL);
    void* data = nullptr;
    UInt32 bytes = 0;
    // Mono, or a list with a single buffer, needs no rearranging, so the rendered memory is passed
    // on without a copy.
    if (channels <= 1 || m_pAudioBufferList->mNumberBuffers < 2) {
        data = m_pAudioBufferList->mBuffers[0].mData;
        bytes = frames * 4 * (channels == 0 ? 1 : channels);
    } else {
        // Counted in samples, not bytes, like m_uInterleaveCapacity. The buffer grows when needed
        // and is never shrunk here.
        const uint32_t need = channels * frames;
        if (m_pInterleaveBuffer == nullptr || m_uInterleaveCapacity < need) {
            std::free(m_pInterleaveBuffer);
            m_pInterleaveBuffer = static_cast<float*>(std::malloc(need * sizeof(float)));
            // A capacity of 0 after a failed malloc makes the next callback try again; this block
            // is not written, as data stays null.
            m_uInterleaveCapacity = m_pInterleaveBuffer != nullptr ? need : 0;
        }
        if (m_pInterleaveBuffer != nullptr) {
            const UInt32 nb = m_pAudioBufferList->mNumberBuffers < channels ? m_pAudioBufferList->mNumberBuffers
                                                                            : channels;
            for (UInt32 c = 0; c < nb; ++c) {
                const float* src = static_cast<const float*>(m_pAudioBufferList->mBuffers[c].mData);
                // Sample i of channel c lands at i * channels + c: in stereo, frame 3 of channel 1
                // goes to index 7.
                for (UInt32 i = 0; i < frames; ++i) m_pInterleaveBuffer[i * channels + c] = src[i];
            }
            data = m_pInterleaveBuffer;
            bytes = need * 4;
        }
    }
    if (m_pCommandHandle != nullptr && data != nullptr) result = m_pCommandHandle->WriteRecordedAudioData(data, bytes);
    // Counted whether or not the write succeeded: the statistics measure what the device
    // delivered, not what the handle accepted.
    m_uTotalCapturedBytes += frames * 4 * channels;
    m_uTotalCapturedTimes += 1;
    if (m_uTotalCapturedTimes % 1000 == 0) {
        // Bytes per second of the client format. Non-interleaved stereo float at 48000 Hz gives 4
        // * 2 * 48000 = 384000, so 1000 callbacks of 512 frames, 4096000 bytes, are about 10.67
        // seconds of audio.
        const uint32_t divisor = static_cast<uint32_t>(static_cast<double>(m_ClientFormat.mBytesPerFrame) * channels *
                                                       m_ClientFormat.mSampleRate);
        const float duration = divisor == 0 ? 0.0f : static_cast<float>(static_cast<double>(m_uTotalCapturedBytes) / divisor);
        QIXAE_TRACE(2, " [Callid=" << m_uCallID << "]" << "[CheckPoint]" << "[Statistics][Capture]"
                                   << "m_uTotalCapturedTimes = " << m_uTotalCapturedTimes << ", m_uTotalCapturedBytes = "
                                   << m_uTotalCapturedBytes << ", capturedduration = " << duration << " seconds"
                                   << " [cid=" << m_uCallID << "]");
        m_uTotalCapturedBytes = 0;
        // Starved: the audio delivered since the previous statistics line is
        // at least a second short of the time that passed. Counting callbacks
        // alone would flag every device with short buffers.
        const uint64_t now = mr_steady_now_ns();
        // Reads the old start and opens the next window in one step, so no time is lost between
        // two windows.
        const uint64_t start = m_ullStatisticsStartNs.exchange(now, std::memory_order_relaxed);
        const double elapsed = now > start ? static_cast<double>(now - start) / 1e9 : 0.0;
        // With 10.67 seconds of audio after 12 seconds of clock time the gap is 1.33 and a restart
        // is requested; after 11 seconds it is 0.33 and counts as normal jitter.
        if (m_bRestartCheckEnabled && elapsed - static_cast<double>(duration) >= 1.0) {
            NotifyResetErrorMessage(QIXAE_CAPTURE_ENGINE_REINIT);
        }
    }
    return result;
}

// Only traces which microphone is active; it changes no state. If the property cannot be read,
// source stays 0 and neither line is written.
void CAudioUnitRecordChannel::IsHeadphonePlugInOut(AudioDeviceID device, const AudioObjectPropertyAddress* address,
                                                   bool unused) {
    (void)unused;
    UInt32 source = 0;
    UInt32 size = sizeof source;
    AudioObjectGetPropertyData(device, address, 0, nullptr, &size, &source);
    if (source == QIX_FOURCC('i', 'm', 'i', 'c')) {
        QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::IsHeadphonePlugInOut using internal mic now!");
    } else if (source == QIX_FOURCC('e', 'm', 'i', 'c')) {
        QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::IsHeadphonePlugInOut using external mic now!");
    }
}

// One walk serves both adding and removing, so the two choose their streams by the same rule. A
// device without input streams, or a failed query, ends it quietly apart from the trace when
// adding.
void CAudioUnitRecordChannel::ForEachInputStream(AudioDeviceID device, bool add) {
    UInt32 size = 0;
    OSStatus err = AudioObjectGetPropertyDataSize(device, &kStreamsAddress, 0, nullptr, &size);
    if (err != 0) {
        if (add) {
            QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::AddDeviceListeners, call AudioDeviceGetPropertyInfo() failed, err = " << err);
        }
        return;
    }
    // Cut to whole 4-byte stream ids.
    size -= size % 4;
    if (size < 4) return;
    auto* ids = static_cast<AudioStreamID*>(std::malloc(size));
    if (ids == nullptr) return;
    // The second call updates size to what was really written, so the count below follows the ids
    // received even if the list shrank after the size query.
    if (AudioObjectGetPropertyData(device, &kStreamsAddress, 0, nullptr, &size, ids) == 0 && size >= 4) {
        const UInt32 n = size / 4;
        for (UInt32 i = 0; i < n; ++i) {
            UInt32 dir = 0;
            UInt32 dsize = sizeof dir;
            // Direction 0 is an output stream. Streams whose direction cannot be read are skipped
            // as well.
            if (AudioObjectGetPropertyData(ids[i], &kDirectionAddress, 0, nullptr, &dsize, &dir) != 0 || dir == 0) continue;
            if (!add) {
                // A listener is found by address, function and client data together, so these must
                // match the add call below.
                AudioObjectRemovePropertyListener(ids[i], &kPhysicalFormatAddress, StreamListener, this);
                continue;
            }
            err = AudioObjectAddPropertyListener(ids[i], &kPhysicalFormatAddress, StreamListener, this);
            if (err != 0) {
                QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::AddDeviceListeners, call AudioStreamAddPropertyListener() failed, err = "
                                                  << err << ", numStreams = " << n << ", i = " << i);
            }
        }
    }
    std::free(ids);
}

// m_bListenersAdded keeps a repeated call from registering twice. The data source is also read
// once at once, since the listener reports only later changes.
void CAudioUnitRecordChannel::AddDeviceListeners(AudioDeviceID device) {
    if (m_bListenersAdded) return;
    AudioObjectAddPropertyListener(device, &kDataSourceAddress, AudioDataSourceChangeListener, this);
    IsHeadphonePlugInOut(device, &kDataSourceAddress, false);
    ForEachInputStream(device, true);
    m_bListenersAdded = true;
}

void CAudioUnitRecordChannel::RemoveDeviceListeners(AudioDeviceID device) {
    if (!m_bListenersAdded) return;
    AudioObjectRemovePropertyListener(device, &kDataSourceAddress, AudioDataSourceChangeListener, this);
    ForEachInputStream(device, false);
    m_bListenersAdded = false;
}

OSStatus CAudioUnitRecordChannel::AudioDataSourceChangeListener(AudioObjectID object, UInt32 count,
                                                                const AudioObjectPropertyAddress* addresses,
                                                                void* clientData) {
    auto* self = static_cast<CAudioUnitRecordChannel*>(clientData);
    if (self == nullptr) {
        QIXAE_TRACE(0, "CAudioUnitRecordChannel::AudioDataSourceChangeListener() p_self==NULL");
        return 0;
    }
    // One notification may carry several changed properties. The first data source entry is
    // enough, because the current value is read from the device and not from the entry.
    for (UInt32 i = 0; addresses != nullptr && i < count; ++i) {
        if (addresses[i].mSelector == kAudioDevicePropertyDataSource) {
            self->IsHeadphonePlugInOut(object, &addresses[i], false);
            break;
        }
    }
    return 0;
}

// A changed physical format may no longer suit the unit as it was set up, so the sink is asked for
// the same reinitialisation as for starved capture.
OSStatus CAudioUnitRecordChannel::StreamListener(AudioObjectID object, UInt32 count,
                                                 const AudioObjectPropertyAddress* addresses, void* clientData) {
    (void)object;
    (void)count;
    (void)addresses;
    auto* self = static_cast<CAudioUnitRecordChannel*>(clientData);
    if (self != nullptr) self->NotifyResetErrorMessage(QIXAE_CAPTURE_ENGINE_REINIT);
    return 0;
}

// Only passes the request on; any restart is the sink's decision. When HandleInputData reports
// starvation, the sink is called from inside the render callback, while the channel's buffers are
// in use.
int CAudioUnitRecordChannel::NotifyResetErrorMessage(QIXAEErrorMessageType type) {
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::NotifyResetErrorMessage(), type=" << static_cast<int>(type));
    if (m_pErrorMessageSink == nullptr) return static_cast<int>(TAV_E_AUDIO_FAIL);
    int r = m_pErrorMessageSink->OnErrorMessage(type, &m_DeviceRecord);
    if (r != 0) {
        QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::NotifyResetErrorMessage(), call OnErrorMessage failed, result = " << r);
    }
    return r;
}

// Records the failure in the metrics before sending it, as the start and stop paths do. InputProc
// uses it for render errors.
int CAudioUnitRecordChannel::SendCaptureErrNotification(int code, int err) {
    UpdateStartMetrics(code, err, false, 3600000);
    return SendCaptureErrorNotification(&m_DeviceRecord, code, err, 0, 0);
}
