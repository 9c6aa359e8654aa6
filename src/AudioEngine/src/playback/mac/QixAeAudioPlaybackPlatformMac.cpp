/*
 * Connects the engine's playback interface to a CAudioUnitPlayChannel on macOS. SetDevice stores
 * the device and its UID, OpenDevice creates the channel and writes the real rate and channel
 * count back to the caller's format, and StartPlayback and StopPlayback run and delete it. While
 * the channel plays, its I/O thread calls ReadInputAudioData, which takes 16-bit samples from the
 * data sink and turns them into floats. SetDevice must precede OpenDevice and StartPlayback, which
 * refuse to work without a UID. Since StopPlayback deletes the channel, OpenDevice is needed again
 * before the next start.
 */
#include "playback/mac/QixAeAudioPlaybackPlatformMac.h"

#include <cstring>
#include <string>

#include "coreaudio/AudioHardware.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrSampleConvert.h"
#include "playback/mac/AudioUnitPlayChannel.h"

// body is pasted after a stream operator, so callers can chain further values with <<. The macro
// reads m_uCallId and therefore works only inside members.
#define PB_MAC_TRACE(level, body) QIXAE_TRACE(level, "[MACOSX ]: callID = " << m_uCallId << " " << body)

namespace {
// The largest pull of the output channel: 4096 frames of two channels.
constexpr uint32_t kStagingSamples = 2 * CAudioUnitPlayChannel::kMaxFrames;

// Device fields may lack their terminator: read no further than the field.
template <size_t N>
std::string MaskedField(const char (&field)[N]) {
    // N is deduced from the array, so each field brings its own limit and a plain pointer would
    // not compile.
    return MaskNameForLog(std::string(field, strnlen(field, N)));
}

std::string Masked(const QixAEdeviceID& d) { return MaskedField(d.sFriendlyName); }
}  // namespace

// The capacity is counted in bytes, the vector in samples: 8192 samples make 16384 bytes.
// Allocating them here spares the I/O thread an allocation for the channel's largest pull.
QixAeAudioPlaybackPlatformMac::QixAeAudioPlaybackPlatformMac(ulmarin::Varod* varod)
    : m_staging(kStagingSamples, 0), m_uStagingCapacity(kStagingSamples * 2) {
    if (varod != nullptr) {
        m_pVarod = varod;
        m_uCallId = varod->m_uEngineId;
    }
    SetMetricCallId(m_uCallId);
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::QixAeAudioPlaybackPlatformMac End!");
}

// The sink goes first, so pulls that arrive during the shutdown return 0 and no longer enter it.
// The UID can be released after CloseDevice because the channel is gone by then.
QixAeAudioPlaybackPlatformMac::~QixAeAudioPlaybackPlatformMac() {
    m_pSink.store(nullptr, std::memory_order_release);
    CloseDevice();
    if (m_uid != nullptr) CFRelease(m_uid);
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::~QixAeAudioPlaybackPlatformMac end!");
}

// A null record is ignored and the earlier one stays. A channel that is already open keeps the
// record it received in its Init.
void QixAeAudioPlaybackPlatformMac::SetVarodSink(ulmarin::Varod* varod) {
    if (varod == nullptr) return;
    m_pVarod = varod;
    m_uCallId = varod->m_uEngineId;
    SetMetricCallId(m_uCallId);
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::ISetVarodSink End");
}

int QixAeAudioPlaybackPlatformMac::SetSink(IQixAeAudioPlaybackDataSink* sink) {
    // Pairs with the acquire load in ReadInputAudioData. Null is allowed and makes later pulls
    // return no data.
    m_pSink.store(sink, std::memory_order_release);
    return 0;
}

int QixAeAudioPlaybackPlatformMac::SetErrorMessageSink(AudioErrorMessageInterface* sink) {
    // The channel gets this pointer once, in OpenDevice, so a sink set afterwards reaches only a
    // channel opened later.
    m_pErrorSink = sink;
    return 0;
}

void QixAeAudioPlaybackPlatformMac::SetMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    // The class name before the call is needed: without it the method would call itself without
    // end.
    PlaybackMetricManager::SetMetricsDataSink(sink);
}

// True only when a settings record exists and its internal rate is exactly 48000; without a record
// the mode is off.
bool QixAeAudioPlaybackPlatformMac::FullbandMode() const {
    return m_pVarod != nullptr && m_pVarod->m_uInternalSampleRate.Load() == 48000;
}

// The answer depends on the mode alone, not on the format passed in.
bool QixAeAudioPlaybackPlatformMac::IsFormatSupport(const QixWaveFormat& format) {
    (void)format;
    return !FullbandMode();
}

// Outside fullband mode the answer is a fixed stereo format at 8000 Hz with the remaining fields
// zero. In fullband mode the rate comes from the device, and the size fields are worked out from
// it.
int QixAeAudioPlaybackPlatformMac::GetDefaultFormat(QixWaveFormat* format) {
    if (!FullbandMode()) {
        PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::Init enter  not fullband support mode!");
        if (format != nullptr) {
            std::memset(format, 0, sizeof *format);
            format->formattag = 1;
            format->nChannels = 2;
            format->nSamplesPerSec = 8000;
        }
        return 0;
    }
    // A null format is accepted here too, and returns before the device is asked or the cached
    // rate changes.
    if (format == nullptr) return 0;
    std::memset(format, 0, sizeof *format);
    Float64 rate = 0;
    AudioObjectPropertyAddress a{kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal,
                                 kAudioObjectPropertyElementMain};
    UInt32 size = sizeof rate;
    OSStatus s = AudioObjectGetPropertyData(m_uCoreAudioDevice, &a, 0, nullptr, &size, &rate);
    if (s == 0) {
        PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::Init enter fullband support mode, and HW samplate = " << rate);
        // Kept for the next call: if a later query fails, the last rate read successfully stands
        // in for it.
        m_dCachedNominalRate = rate;
    } else {
        PB_MAC_TRACE(1, "QixAeAudioPlaybackPlatformMac::GetDefaultFormat, call AudioHardwareServiceGetPropertyData "
                        "failed, err = "
                            << s);
        if (m_dCachedNominalRate > 0) {
            rate = m_dCachedNominalRate;
        } else {
            // Reached only when the query failed and no rate was ever cached. The caller's format
            // has been zeroed by then.
            UpdateOpenDevMetrics(static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED), s, 3600000, 0);
            SendPlaybackErrorNotification(&m_device, static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED), s, 0, 0);
            PB_MAC_TRACE(1, "QixAeAudioPlaybackPlatformMac::GetDefaultFormat fail, err = " << s);
            return static_cast<int>(TAV_E_GET_DEFAULT_FORMAT_FAILED);
        }
    }
    format->dwSize = 28;
    format->formattag = 1;
    format->nChannels = static_cast<uint16_t>(m_uChannels);
    format->nSamplesPerSec = static_cast<uint32_t>(rate);
    format->wBitsPerSample = 16;
    // Two bytes for each 16-bit sample: two channels give a block of 4 bytes, and at 48000 Hz
    // 192000 bytes a second.
    format->nBlockAlign = static_cast<uint16_t>(2 * m_uChannels);
    format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
    return 0;
}

// format is in-out: it carries the wanted rate in and the real rate and channel count out. If a
// channel is already open it is kept, and only the recorded channel count follows the format.
// Metrics are updated for success and failure alike, while the error notification goes out only
// when the channel's Init failed.
int QixAeAudioPlaybackPlatformMac::OpenDevice(QixWaveFormat* format) {
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::OpenDevice Begin!");
    // Wrong parameters also close whatever was open and put the stored channel count and rate back
    // to 2 and 0.
    if (format == nullptr || m_uid == nullptr) {
        CloseDevice();
        m_uChannels = 2;
        m_dSampleRate = 0;
        PB_MAC_TRACE(1, "QixAeAudioPlaybackPlatformMac param wrong.");
        return static_cast<int>(TAV_E_POINTER);
    }
    int result = 0;
    OSStatus status = 0;
    bool initFailed = false;
    if (m_playChannel != nullptr) {
        m_uChannels = format->nChannels;
    } else {
        auto* ch = new CAudioUnitPlayChannel();
        // Local copies, because Init changes them; the caller's format is touched only after it
        // has succeeded.
        UInt32 channels = m_uChannels;
        UInt32 rate = format->nSamplesPerSec;
        // Id 0 makes the channel look the device up by its UID. Passing this as the handle is what
        // routes the channel's pulls to ReadInputAudioData.
        status = ch->Init(channels, rate, 0, m_uid, this, m_pErrorSink.load(), &m_device, m_pVarod);
        if (status != 0) {
            PB_MAC_TRACE(0, "QixAeAudioPlaybackPlatformMac::OpenDevice, m_playChannel init failed, err =  " << status);
            // The failed channel is deleted before any member points to it, and its destructor
            // clears up what Init had already set up.
            delete ch;
            result = static_cast<int>(TAV_E_OPEN_DEVICE_FAILED);
            initFailed = true;
        } else {
            m_playChannel = ch;
            // A second copy of the pointer for the I/O thread, while m_playChannel belongs to the
            // control methods. It is published before StartPlayback can start the unit, so the
            // first pull already finds it.
            m_playChannelAtomic.store(ch, std::memory_order_release);
            if (rate != format->nSamplesPerSec) {
                PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::OpenDevice, samplerate is different, want:"
                                    << format->nSamplesPerSec << ", indeed:" << rate);
                format->nSamplesPerSec = rate;
            }
            if (channels != 1 && channels != 2) {
                PB_MAC_TRACE(1, "QixAeAudioPlaybackPlatformMac::_openDevice, channel number is bigger than 2 or zero :"
                                    << channels);
                channels = 2;
            }
            if (channels != format->nChannels) {
                PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::_openDevice, channel number is different, want:"
                                    << format->nChannels << ", indeed:" << channels);
                format->nChannels = static_cast<uint16_t>(channels);
            }
            m_uChannels = channels;
        }
    }
    m_dSampleRate = format->nSamplesPerSec;
    if (m_uChannels >= 2) format->bNonInterleaved = 0;
    // A format without a bit depth, such as the 8000 Hz default, keeps its size fields as they
    // are. Otherwise 2 channels of 16 bits give a block of 4 bytes, and 44100 Hz then gives 176400
    // bytes a second.
    if (format->wBitsPerSample != 0) {
        // Keep the record consistent with the channels and rate just written.
        format->nBlockAlign = static_cast<uint16_t>(uint32_t{format->nChannels} * format->wBitsPerSample / 8);
        format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
    }
    UpdateOpenDevMetrics(result, status, 3600000, 0);
    PB_MAC_TRACE(2, " [Callid=" << m_uCallId << "]" << "[CheckPoint]" << "[Playback]" << "Open Device, it open "
                                << Masked(m_device).c_str() << " with sample rate =  " << format->nSamplesPerSec
                                << ", channels =  " << format->nChannels << ", bitspersample = "
                                << format->wBitsPerSample << ",  average byes = " << format->nAvgBytesPerSec
                                << ", blockalign = " << format->nBlockAlign << ", formattag = " << format->formattag
                                << ",  result is " << result << " [cid=" << m_uCallId << "]");
    if (initFailed) SendPlaybackErrorNotification(&m_device, result, status, 0, 0);
    return result;
}

// StopPlayback also deletes the channel, so nothing is left to close afterwards. Its status is
// dropped here, as it has already sent the error notification.
int QixAeAudioPlaybackPlatformMac::CloseDevice() {
    StopPlayback();
    return 0;
}

// status holds the unit's own error and result the engine's code for it; metrics and notification
// receive both, and the caller gets result.
int QixAeAudioPlaybackPlatformMac::StartPlayback() {
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::StartPlayback Begin, m_playChannel = "
                        << static_cast<const void*>(m_playChannel));
    if (m_uid == nullptr) {
        PB_MAC_TRACE(0, "QixAeAudioPlaybackPlatformMac::StartPlayback , Device is NULL");
        return static_cast<int>(TAV_E_PLAYBACK_UNIT_START_FAILED);
    }
    OSStatus status = 0;
    int result = 0;
    if (m_playChannel != nullptr) {
        status = m_playChannel->StartPlayChannel();
        if (status != 0) result = static_cast<int>(TAV_E_PLAYBACK_UNIT_START_FAILED);
    }
    UpdateStartMetrics(result, status, 3600000);
    PB_MAC_TRACE(2, " [Callid=" << m_uCallId << "]" << "[CheckPoint]" << "[Playback]" << "Start Playback, result is "
                                << result << " [cid=" << m_uCallId << "]");
    if (status != 0) SendPlaybackErrorNotification(&m_device, result, status, 0, 0);
    return result;
}

// Stops the channel, withdraws the pointer the I/O thread reads, and only then deletes. Deleting
// first would leave ReadInputAudioData a pointer to a destroyed object. The channel is deleted
// even if the stop reported an error, and calling this with no channel returns 0.
int QixAeAudioPlaybackPlatformMac::StopPlayback() {
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::StopPlayback Begin, m_playChannel: "
                        << static_cast<const void*>(m_playChannel));
    OSStatus status = 0;
    int result = 0;
    if (m_playChannel != nullptr) {
        status = m_playChannel->StopPlayChannel();
        m_playChannelAtomic.store(nullptr, std::memory_order_release);
        delete m_playChannel;  // its destructor stops the unit: no callback follows
        m_playChannel = nullptr;
        if (status != 0) result = static_cast<int>(TAV_E_PLAYBACK_UNIT_STOP_FAILED);
    }
    PB_MAC_TRACE(2, " [Callid=" << m_uCallId << "]" << "[CheckPoint]" << "[Playback]" << "Stop Playback, result is "
                                << result << " [cid=" << m_uCallId << "]");
    if (status != 0) SendPlaybackErrorNotification(&m_device, result, status, 0, 0);
    return static_cast<int>(status);
}

int QixAeAudioPlaybackPlatformMac::SetDevice(const QixAEdeviceID* device) {
    // Choosing the current device again changes nothing, so an open channel plays on undisturbed.
    if (device != nullptr && CompareDeviceId(*device, m_device)) {
        PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::SetDevice, same device");
        return 0;
    }
    // Taken now because the stored device is overwritten before the method ends, and the trace
    // names both the old and the new one.
    const std::string oldName = Masked(m_device);
    if (device != nullptr) {
        if (m_uid != nullptr) CFRelease(m_uid);
        // The created string is owned here until the next SetDevice or the destructor. An open
        // channel holds its own reference to the former string, so releasing that one above does
        // not take it away.
        m_uid = CFStringCreateWithCString(kCFAllocatorDefault, device->sCoreID, kCFStringEncodingUTF8);
        PrintDevice(*device);
    } else {
        PB_MAC_TRACE(0, " QixAeAudioPlaybackPlatformMac::SetDevice, pDeviceID is NULL or sCoreID is NULL!");
    }
    OSStatus status = 0;
    // Id 0 again has the channel resolve the UID. With a null device the present UID is applied
    // once more.
    if (m_playChannel != nullptr) status = m_playChannel->ResetOutputDevice(0, m_uid, device);
    PB_MAC_TRACE(2, " [Callid=" << m_uCallId << "]" << "[CheckPoint]" << "[Playback]"
                                << "Set Device, origin device name is " << oldName.c_str()
                                << ",  it wants to set to " << (device ? Masked(*device).c_str() : "")
                                << " , result is " << status << " [cid=" << m_uCallId << "]");
    if (device != nullptr) {
        // GetDefaultFormat later uses this id to ask the device for its nominal rate.
        m_uCoreAudioDevice = device->dwWaveID;
        CopyDeviceId(&m_device, device);
    }
    return 0;
}

// Compares the UIDs by content, since a freshly created string has another address. A null device,
// no stored UID or a sCoreID that cannot be converted counts as not set.
bool QixAeAudioPlaybackPlatformMac::IsDeviceSet(const QixAEdeviceID* device) {
    if (device == nullptr || m_uid == nullptr) return false;
    CFStringRef other = CFStringCreateWithCString(kCFAllocatorDefault, device->sCoreID, kCFStringEncodingUTF8);
    if (other == nullptr) return false;
    const bool same = CFStringCompare(m_uid, other, 0) == kCFCompareEqualTo;
    CFRelease(other);
    return same;
}

void QixAeAudioPlaybackPlatformMac::PrintDevice(const QixAEdeviceID& device) {
    // The device identifiers can name hardware: only masked forms are traced.
    PB_MAC_TRACE(2, "QixAeAudioPlaybackPlatformMac::PrintDevice() " << ",flow:" << device.flow << ",dwWaveID:"
                                                                    << device.dwWaveID << ",sFriendlyName:"
                                                                    << Masked(device).c_str() << ",sCoreID:"
                                                                    << MaskedField(device.sCoreID).c_str()
                                                                    << ",sGUID:" << MaskedField(device.sGUID).c_str()
                                                                    << ",sInterfaceID:"
                                                                    << MaskedField(device.sInterfaceID).c_str());
}

// Called on the channel's I/O thread; bytes is the size wanted in floats. For 512 stereo frames
// that is 4096 bytes: the sink is asked for 2048 bytes of 16-bit samples, which become 1024
// floats. The sample order is kept, and FillOutputData reads the first half as channel 0 and the
// second as channel 1.
int QixAeAudioPlaybackPlatformMac::ReadInputAudioData(void*& data, unsigned int bytes) {
    IQixAeAudioPlaybackDataSink* sink = m_pSink.load(std::memory_order_acquire);
    if (sink == nullptr) return 0;
    CAudioUnitPlayChannel* ch = m_playChannelAtomic.load(std::memory_order_acquire);
    // The underrun count travels with each pull. The channel may be absent while it is being
    // closed, hence the check.
    if (ch != nullptr) {
        UInt32 underruns = 0;
        ch->GetPlaybackUnderrunCount(underruns);
        SetPropertyWord5(underruns);
    }
    // A 16-bit sample takes half the room of a float, so the sink is asked for half the bytes.
    const unsigned int half = bytes / 2;
    if (half > m_uStagingCapacity) {
        // Only a request larger than the channel's largest pull gets here.
        m_staging.assign((bytes & ~1u) / 2, 0);
        m_uStagingCapacity = half;
    }
    // Only an exact answer counts. If the sink delivers less, the whole block is dropped and 0
    // returned, and FillOutputData leaves its buffers empty.
    if (sink->OnNeedData(reinterpret_cast<unsigned char*>(m_staging.data()), static_cast<int>(half), false) !=
        static_cast<int>(half)) {
        return 0;
    }
    if (bytes >= 4 && data != nullptr) {
        float* out = static_cast<float*>(data);
        const unsigned int n = bytes / 4;
        // The scale is about 1/32768, which takes -32768 to -1.0 and 16384 to 0.5.
        mr_sample::S16ToFloat(m_staging.data(), out, n, 3.0517578e-5f);
    }
    // Rounded down to whole floats: a request for 4098 bytes reports 4096.
    return static_cast<int>(bytes & ~3u);
}

// count is in samples over all channels, not in frames or bytes. A null pointer or a zero count
// leaves the output untouched.
void QixAeAudioPlaybackPlatformMac::Convert_Int16_Float32(const short* in, float* out, unsigned int count,
                                                          float gain) {
    if (in == nullptr || out == nullptr || count == 0) return;
    // Toward the device: a gain above 1 (or not a number) must not leave
    // full scale.
    const float k = gain * (1.0f / 32768.0f);
    // The gain and the 1/32768 scale are joined in one factor: with a gain of 0.5, a sample of
    // 16384 becomes 0.25.
    for (unsigned int i = 0; i < count; ++i) out[i] = mr_sample::SanitizeFloat(in[i] * k);
}
