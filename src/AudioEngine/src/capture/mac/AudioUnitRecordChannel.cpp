#include "capture/mac/AudioUnitRecordChannel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/mac/RecordChannelTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"

namespace {

constexpr int kToggleFrameSizeControl = 129;

AudioObjectPropertyAddress Address(AudioObjectPropertySelector s, AudioObjectPropertyScope scope) {
    return AudioObjectPropertyAddress{s, scope, kAudioObjectPropertyElementMain};
}

}  // namespace

CAudioUnitRecordChannel::CAudioUnitRecordChannel() : m_ConfigHelper(0xFFFFFFFFu) {
    CAudioDefaultSettings* s = CAudioDefaultSettings::getInstance(0xFFFFFFFFu);
    m_bRestartCheckEnabled = s != nullptr && s->GetAudioCaptureRestartInterval() != -1;
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::CAudioUnitRecordChannel End!");
}

CAudioUnitRecordChannel::~CAudioUnitRecordChannel() {
    ClearChannel();
    SetUid(nullptr);
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::~CAudioUnitRecordChannel End");
}

void CAudioUnitRecordChannel::SetUid(CFStringRef uid) {
    // Retained: the platform releases its own reference when the device
    // changes, and ReSetChannel reuses this one later.
    if (uid == m_DeviceUID) return;
    if (uid != nullptr) CFRetain(uid);
    if (m_DeviceUID != nullptr) CFRelease(m_DeviceUID);
    m_DeviceUID = uid;
}

AudioDeviceID CAudioUnitRecordChannel::GetDeviceIDByUID(CFStringRef uid) {
    if (uid == nullptr) return 0;
    AudioDeviceID id = 0;
    AudioValueTranslation t{&uid, sizeof(CFStringRef), &id, sizeof(AudioDeviceID)};
    AudioObjectPropertyAddress a = Address(kAudioHardwarePropertyDeviceForUID, kAudioObjectPropertyScopeGlobal);
    UInt32 size = sizeof t;
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &t) != 0) return 0;
    return id;
}

std::atomic<int> CAudioUnitRecordChannel::s_failBufferLists{0};

AudioBufferList* CAudioUnitRecordChannel::AllocateAudioBufferList(UInt32 channels, UInt32 bytesPerChannel,
                                                                  bool nonInterleaved) {
    if (s_failBufferLists.load(std::memory_order_relaxed) > 0 && s_failBufferLists.fetch_sub(1) > 0) return nullptr;
    const UInt32 buffers = nonInterleaved ? channels : 1;
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, QixAudioBufferListSize(buffers)));
    if (list == nullptr) return nullptr;
    list->mNumberBuffers = buffers;
    for (UInt32 i = 0; i < buffers; ++i) {
        AudioBuffer& b = list->mBuffers[i];
        b.mNumberChannels = nonInterleaved ? 1 : channels;
        b.mDataByteSize = nonInterleaved ? bytesPerChannel : bytesPerChannel * channels;
        b.mData = std::malloc(b.mDataByteSize > 0 ? b.mDataByteSize : 1);
        if (b.mData == nullptr) {
            DestroyAudioBufferList(list);
            return nullptr;
        }
    }
    return list;
}

void CAudioUnitRecordChannel::DestroyAudioBufferList(AudioBufferList* list) {
    if (list == nullptr) return;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) std::free(list->mBuffers[i].mData);
    std::free(list);
}

OSStatus CAudioUnitRecordChannel::BindDevice() {
    AudioObjectPropertyAddress def =
        Address(kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal);
    UInt32 size = sizeof(AudioDeviceID);
    if (m_InputDeviceID == 0) {
        OSStatus err = AudioObjectGetPropertyData(kAudioObjectSystemObject, &def, 0, nullptr, &size, &m_InputDeviceID);
        if (err != 0) {
            QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioHardwareGetProperty(kAudioHardwarePropertyDefaultInputDevice) failed, err = " << err);
            return err;
        }
    }
    if (AudioUnitSetProperty(m_InputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                             &m_InputDeviceID, sizeof(AudioDeviceID)) == 0) {
        return 0;
    }
    QIXAE_MAC_TRACE_PLAIN(2, "CAudioUnitRecordChannel::init, the setted devicedid (" << m_InputDeviceID
                                  << ") doesn't work, it needs to select default device");
    size = sizeof(AudioDeviceID);
    OSStatus err = AudioObjectGetPropertyData(kAudioObjectSystemObject, &def, 0, nullptr, &size, &m_InputDeviceID);
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::init, get default device, default deviced is  ("
                                      << m_InputDeviceID << ", callID = " << m_uCallID);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioHardwareGetProperty(kAudioHardwarePropertyDefaultInputDevice) failed, err = " << err);
        return err;
    }
    err = AudioUnitSetProperty(m_InputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                               &m_InputDeviceID, sizeof(AudioDeviceID));
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioUnitSetProperty(kAudioOutputUnitProperty_CurrentDevice) failed, err = "
                                     << err << ", m_InputDeviceID:" << m_InputDeviceID);
    }
    return err;
}

void CAudioUnitRecordChannel::SetBufferFrameSize(UInt32 sampleRate) {
    if (m_bFrameSizeControl && sampleRate >= 4000 && sampleRate <= 192000) {
        m_uBufferFrameSize = static_cast<UInt32>(static_cast<float>(sampleRate) * 0.01f);
        OSStatus err = AudioUnitSetProperty(m_InputUnit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global,
                                            0, &m_uBufferFrameSize, sizeof(UInt32));
        if (err == 0) {
            QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::init, successfully set buffer frame size to "
                                              << m_uBufferFrameSize << " frames");
        } else {
            m_uBufferFrameSize = kMaxBufferFrames;
            QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, failed to set buffer frame size to "
                                         << kMaxBufferFrames << ", err = " << err);
        }
        return;
    }
    UInt32 size = sizeof(UInt32);
    if (AudioUnitGetProperty(m_InputUnit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                             &m_uBufferFrameSize, &size) != 0) {
        m_uBufferFrameSize = kMaxBufferFrames;
    }
    // A device value above the list's cap would let a callback render past it.
    if (m_uBufferFrameSize == 0 || m_uBufferFrameSize > kMaxBufferFrames) m_uBufferFrameSize = kMaxBufferFrames;
}

OSStatus CAudioUnitRecordChannel::Init(UInt32& sampleRate, UInt32 sliceTime, AudioDeviceID deviceId, CFStringRef uid,
                                       CAUCommandHandle* handle, AudioErrorMessageInterface* errorSink,
                                       const QixAEdeviceID* device, ulmarin::Varod* varod) {
    if (varod != nullptr) {
        m_pVarod = varod;
        m_uCallID = varod->m_uEngineId;
        m_ConfigHelper.InitTavConfig(m_uCallID, 0);
        QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::Init");
    }
    SetUid(uid);
    {
        char text[1024] = {};
        if (uid == nullptr || !CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8)) {
            QIXAE_MAC_TRACE_PLAIN(2, "CAudioUnitRecordChannel::Init convert deviceUID error.");
        } else {
            QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::Init , begin sampleRate = "
                                              << sampleRate << ", slicetime = " << sliceTime << ", deviceId = "
                                              << deviceId << ", deviceuid = " << text);
        }
    }
    if (m_bInited) return 0;
    m_InputDeviceID = deviceId;
    if (m_InputDeviceID == 0 && uid != nullptr) m_InputDeviceID = GetDeviceIDByUID(uid);
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::Init , m_InputDeviceID = " << m_InputDeviceID);
    m_pCommandHandle = handle;
    m_uSampleRate = sampleRate;
    m_uSliceTime = sliceTime;
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::Init , error_sink = " << static_cast<const void*>(errorSink));
    m_pErrorMessageSink = errorSink;
    CopyDeviceId(&m_DeviceRecord, device);

    AudioComponentDescription desc{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent comp = AudioComponentFindNext(nullptr, &desc);
    if (comp == nullptr) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioComponentFindNext failed!");
        return -1;
    }
    OSStatus err;
    {
        CMrUtilFuncTracer t(true, 2, QIXAE_TRACE_MODULE,
                            "CAudioUnitRecordChannel::AudioUnitAPI Cost Time Info: Init AudioComponentInstanceNew");
        err = AudioComponentInstanceNew(comp, &m_InputUnit);
    }
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioComponentInstanceNew failed, error = " << err);
        return err;
    }
    UInt32 one = 1, zero = 0;
    err = AudioUnitSetProperty(m_InputUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, 4);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioUnitSetProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input) failed, err = " << err);
        return err;
    }
    err = AudioUnitSetProperty(m_InputUnit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &zero, 4);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(1, "CAudioUnitRecordChannel::init, call AudioUnitSetProperty(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output) failed, err = " << err);
        return err;
    }
    if ((err = BindDevice()) != 0) return err;
    AURenderCallbackStruct cb{&CAudioUnitRecordChannel::InputProc, this};
    err = AudioUnitSetProperty(m_InputUnit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, &cb,
                               sizeof cb);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioUnitSetProperty(kAudioOutputUnitProperty_SetInputCallback) failed, err = " << err);
        return err;
    }
    UInt32 size = sizeof m_HardwareFormat;
    err = AudioUnitGetProperty(m_InputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1,
                               &m_HardwareFormat, &size);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioUnitGetProperty(kAudioUnitProperty_StreamFormat) failed, so it can't get hardware format,  err = " << err);
        return err;
    }
    m_ClientFormat = AudioStreamBasicDescription{};
    m_ClientFormat.mSampleRate = m_HardwareFormat.mSampleRate;
    m_ClientFormat.mFormatID = kAudioFormatLinearPCM;
    m_ClientFormat.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
    m_ClientFormat.mBytesPerPacket = 4;
    m_ClientFormat.mFramesPerPacket = 1;
    m_ClientFormat.mBytesPerFrame = 4;
    m_ClientFormat.mChannelsPerFrame = m_HardwareFormat.mChannelsPerFrame;
    m_ClientFormat.mBitsPerChannel = 32;
    if (m_HardwareFormat.mChannelsPerFrame >= 2) m_bMultiChannelNonInterleaved = true;
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::init, it wants to set device format to mChannelsPerFrame = "
                                      << m_ClientFormat.mChannelsPerFrame << ", mSampleRate = " << m_ClientFormat.mSampleRate
                                      << ", mFormatID = " << m_ClientFormat.mFormatID << ", mFormatFlags = "
                                      << m_ClientFormat.mFormatFlags << ", mBitsPerChannel = " << m_ClientFormat.mBitsPerChannel
                                      << ", mBytesPerFrame = " << m_ClientFormat.mBytesPerFrame << ", mFramesPerPacket = "
                                      << m_ClientFormat.mFramesPerPacket << ", mBytesPerPacket = " << m_ClientFormat.mBytesPerPacket);
    err = AudioUnitSetProperty(m_InputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &m_ClientFormat,
                               sizeof m_ClientFormat);
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioUnitSetProperty(kAudioUnitProperty_StreamFormat) failed, so it can't set hardware format, err = " << err);
        return err;
    }
    sampleRate = static_cast<UInt32>(m_ClientFormat.mSampleRate);
    if (m_ConfigHelper.HaveFeatureToggle(kToggleFrameSizeControl)) {
        m_bFrameSizeControl = m_ConfigHelper.GetFeatureToggle(kToggleFrameSizeControl).ToBool();
        QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::init, frame size control toggle = " << m_bFrameSizeControl);
    }
    SetBufferFrameSize(sampleRate);
    {
        CMrUtilFuncTracer t(true, 2, QIXAE_TRACE_MODULE,
                            "CAudioUnitRecordChannel::AudioUnitAPI Cost Time Info: Init AudioUnitInitialize");
        err = AudioUnitInitialize(m_InputUnit);
    }
    if (err != 0) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AudioUnitInitialize() failed, err = " << err);
        return err;
    }
    m_pAudioBufferList = AllocateAudioBufferList(m_ClientFormat.mChannelsPerFrame,
                                                 m_ClientFormat.mBytesPerFrame * m_uBufferFrameSize,
                                                 (m_ClientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0);
    if (m_pAudioBufferList == nullptr) {
        QIXAE_MAC_TRACE_PLAIN(0, "CAudioUnitRecordChannel::init, call AllocateAudioBufferList() to Allocate m_pAudioBufferList failed ");
        // A channel without render buffers never delivers: the open must fail.
        return static_cast<OSStatus>(TAV_E_OUTOFMEMORY);
    }
    if (m_ClientFormat.mChannelsPerFrame > 1) {
        // Sized here so the first callbacks need not allocate on the I/O thread.
        m_uInterleaveCapacity = m_ClientFormat.mChannelsPerFrame * m_uBufferFrameSize;
        m_pInterleaveBuffer = static_cast<float*>(std::malloc(m_uInterleaveCapacity * sizeof(float)));
        if (m_pInterleaveBuffer == nullptr) m_uInterleaveCapacity = 0;
    }
    m_bInited = true;
    AddDeviceListeners(m_InputDeviceID);
    QIXAE_MAC_TRACE(2, m_uCallID, "CAudioUnitRecordChannel::init, end");
    return 0;
}
