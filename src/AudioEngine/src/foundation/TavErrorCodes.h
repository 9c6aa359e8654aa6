#pragma once
// Result codes of the engine. 0 is success; every failure or status lies in
// 0x46000000..0x4602FFFF. The values are individual constants (the gaps such
// as 0x4601412A..0x4601412F are not codes).
//
// Threads and ownership: constants and pure functions; any thread.
//
//   if (ret == static_cast<int>(TAV_E_POINTER)) ...
//   if (TavIsDeviceStatus(code)) ReportDevice(code);
#include <cstdint>

constexpr uint32_t TAV_S_OK = 0;

// General errors.
constexpr uint32_t TAV_E_FAIL = 0x46000001u;
constexpr uint32_t TAV_E_OPERATION_FAILED = 0x46004001u;
constexpr uint32_t TAV_E_UNSUPPORTED_VALUE = 0x46004003u;
constexpr uint32_t TAV_E_NOTIMPL = 0x46004004u;
constexpr uint32_t TAV_E_POINTER = 0x46004006u;
constexpr uint32_t TAV_E_NO_DISPATCHER = 0x46004008u;
constexpr uint32_t TAV_E_RECORD_CHANNEL_NOTCREATE = 0x46004107u;
constexpr uint32_t TAV_E_ENGINE_INIT_FAILED = 0x46004108u;
constexpr uint32_t TAV_E_INVALIDARG = 0x46004119u;
constexpr uint32_t TAV_E_ENCODER_NOTCREATE = 0x46004120u;
constexpr uint32_t TAV_E_OUTOFMEMORY = 0x46004121u;
constexpr uint32_t TAV_E_BUFFER_TOO_SMALL = 0x46004122u;
constexpr uint32_t TAV_E_CHANNEL_STARTED = 0x46004123u;
constexpr uint32_t TAV_E_CHANNEL_STATE_MISTAKE = 0x46004124u;
constexpr uint32_t TAV_E_INVALID_CHANNELID = 0x46004125u;
constexpr uint32_t TAV_E_CODEC_SETUP_REFUSED = 0x46004126u;
constexpr uint32_t TAV_E_WRONG_STATE = 0x46004128u;

// Audio-engine errors: engine, channels and data paths.
constexpr uint32_t TAV_E_AUDIO_FAIL = 0x46014100u;
constexpr uint32_t TAV_E_MIC_ACCESS_DENIED = 0x4601411Du;
constexpr uint32_t TAV_E_PROCESSING_TYPE1_UNSUPPORTED = 0x46014127u;
constexpr uint32_t TAV_E_GET_MIC_VOLUME_FAILED = 0x46014129u;
constexpr uint32_t TAV_E_GET_SPEAKER_VOLUME_FAILED = 0x46014130u;
constexpr uint32_t TAV_E_CREATE_RECORD_CHANNEL_FAILED = 0x46014131u;
constexpr uint32_t TAV_E_DATA_TRANSPORT_UNAVAILABLE = 0x46014132u;
constexpr uint32_t TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE = 0x46014134u;
constexpr uint32_t TAV_E_JITTER_BUFFER_NOTCREATE = 0x46014135u;
constexpr uint32_t TAV_E_PROCESSING_TYPE2_UNSUPPORTED = 0x46014137u;
constexpr uint32_t TAV_E_PLAYBACK_DELAY_UNAVAILABLE = 0x46014147u;
constexpr uint32_t TAV_E_LOCAL_DATA_INVALID = 0x46014160u;
constexpr uint32_t TAV_E_CAPTURE_DATA_INVALID = 0x46014169u;
constexpr uint32_t TAV_E_PLAYBACK_DATA_INVALID = 0x46014178u;
constexpr uint32_t TAV_E_PLAYBACK_PROCESSING_REFUSED = 0x46014181u;
constexpr uint32_t TAV_E_AUDIO_SESSION_DISCONNECTED = 0x46014189u;
constexpr uint32_t TAV_E_QOEM_NOT_RUNNING = 0x46014200u;
constexpr uint32_t TAV_E_OBJECT_NOT_EXIST = 0x46014201u;

// Audio-engine errors: devices, platforms and jitter buffer.
constexpr uint32_t TAV_E_GET_DEFAULT_FORMAT_FAILED = 0x46014149u;
constexpr uint32_t TAV_E_OPEN_DEVICE_FAILED = 0x46014150u;
constexpr uint32_t TAV_E_START_DEVICE_FAILED = 0x46014151u;
constexpr uint32_t TAV_E_SET_DEVICE_FAILED = 0x46014152u;
constexpr uint32_t TAV_E_DEVICE_NOT_SET = 0x46014153u;
constexpr uint32_t TAV_E_STOP_DEVICE_FAILED = 0x46014154u;
constexpr uint32_t TAV_E_CLOSE_DEVICE_FAILED = 0x46014155u;
constexpr uint32_t TAV_E_STATUS_NOT_AVAILABLE = 0x46014156u;
constexpr uint32_t TAV_E_CAPTURE_UNIT_START_FAILED = 0x46014158u;
constexpr uint32_t TAV_E_CAPTURE_UNIT_STOP_FAILED = 0x46014159u;
constexpr uint32_t TAV_E_CAPTURE_PLATFORM_NOTCREATE = 0x46014168u;
constexpr uint32_t TAV_E_NO_CAPTURE_DATA = 0x46014170u;
constexpr uint32_t TAV_E_PLAYBACK_UNIT_START_FAILED = 0x46014173u;
constexpr uint32_t TAV_E_PLAYBACK_UNIT_STOP_FAILED = 0x46014174u;
constexpr uint32_t TAV_E_PLAYBACK_PLATFORM_NOTCREATE = 0x46014177u;
constexpr uint32_t TAV_E_NO_PLAYBACK_DATA = 0x46014179u;
constexpr uint32_t TAV_E_CAPTURE_OPEN_PLATFORM_ERROR = 0x46014182u;
constexpr uint32_t TAV_E_PLAYBACK_UNIT_FAILED = 0x46014184u;
constexpr uint32_t TAV_E_CAPTURE_RENDER_FAILED = 0x46014190u;
constexpr uint32_t TAV_E_AJB_NULL_ARGUMENT = 0x46014194u;
constexpr uint32_t TAV_E_AJB_INVALID_BUFFER = 0x46014195u;
constexpr uint32_t TAV_E_AJB_INVALID_DELAY = 0x46014196u;
constexpr uint32_t TAV_E_AJB_OUT_OF_RANGE = 0x46014197u;
constexpr uint32_t TAV_E_AJB_UNKNOWN_PAYLOAD = 0x46014198u;
constexpr uint32_t TAV_E_AJB_NO_POLICY = 0x46014199u;
constexpr uint32_t TAV_E_CAPTURE_START_TIMEOUT = 0x46014202u;
constexpr uint32_t TAV_E_PLAYBACK_START_TIMEOUT = 0x46014203u;

// Statuses and notifications (not failures of the operation that gives them).
constexpr uint32_t TAV_S_CAPTURE_START_PENDING = 0x46019000u;
constexpr uint32_t TAV_S_CAPTURE_STARTED = 0x46019001u;
constexpr uint32_t TAV_S_CAPTURE_STOP_PENDING = 0x46019002u;
constexpr uint32_t TAV_S_CAPTURE_STOPPED = 0x46019003u;
constexpr uint32_t TAV_S_PLAYBACK_START_PENDING = 0x46019100u;
constexpr uint32_t TAV_S_PLAYBACK_STARTED = 0x46019101u;
constexpr uint32_t TAV_S_PLAYBACK_STOP_PENDING = 0x46019102u;
constexpr uint32_t TAV_S_PLAYBACK_STOPPED = 0x46019103u;
constexpr uint32_t TAV_S_DPC_APPLIED = 0x46019104u;
constexpr uint32_t TAV_S_DPC_ADJUSTED = 0x46019105u;
constexpr uint32_t TAV_S_DPC_UNCHANGED = 0x46019106u;
constexpr uint32_t TAV_S_SCK_ADD_SCREEN_OUTPUT_FAILED = 0x46019108u;
constexpr uint32_t TAV_S_SCK_ADD_AUDIO_OUTPUT_FAILED = 0x46019109u;
constexpr uint32_t TAV_S_SCK_START_FAILED = 0x46019110u;
constexpr uint32_t TAV_S_SCK_REMOVE_SCREEN_OUTPUT_FAILED = 0x46019111u;
constexpr uint32_t TAV_S_SCK_REMOVE_AUDIO_OUTPUT_FAILED = 0x46019112u;
constexpr uint32_t TAV_S_SCK_STOP_FAILED = 0x46019113u;

// Codec-library results and playback health.
// AUDIOCODEC_ERROR_NOTIMPL (0x46020001) belongs to the codec library's header.
constexpr uint32_t TAV_E_PLAYBACK_NO_SYSTEM_CALLBACK = 0x46020401u;
constexpr uint32_t TAV_E_PLAYBACK_DATA_ERROR = 0x46020402u;
constexpr uint32_t TAV_E_NO_FRAME_DECODE_C = 0x46020403u;
constexpr uint32_t TAV_E_NO_FRAME_DECODE_D = 0x46020410u;
constexpr uint32_t TAV_E_CALLBACK_DROP_10 = 0x46020411u;
constexpr uint32_t TAV_E_CALLBACK_DROP_30 = 0x46020412u;
constexpr uint32_t TAV_E_CALLBACK_DROP_50 = 0x46020413u;
constexpr uint32_t TAV_E_CALLBACK_DROP_80 = 0x46020414u;
constexpr uint32_t TAV_E_CALLBACK_DROP_100 = 0x46020415u;

// Device start and stop statuses form one closed range; other statuses
// (performance control, system-audio capture) lie outside it.
inline bool TavIsDeviceStatus(uint32_t code) {
    return code >= TAV_S_CAPTURE_START_PENDING && code <= TAV_S_PLAYBACK_STOPPED;
}

// System-audio capture failure kinds 0..5 in the platform's table order;
// any other kind has no code (0).
inline uint32_t TavSckFailureCode(unsigned int kind) {
    static const uint32_t kCodes[6] = {
        TAV_S_SCK_ADD_SCREEN_OUTPUT_FAILED,    TAV_S_SCK_ADD_AUDIO_OUTPUT_FAILED,
        TAV_S_SCK_START_FAILED,                TAV_S_SCK_REMOVE_SCREEN_OUTPUT_FAILED,
        TAV_S_SCK_REMOVE_AUDIO_OUTPUT_FAILED,  TAV_S_SCK_STOP_FAILED,
    };
    return kind < 6 ? kCodes[kind] : 0u;
}

// Sub-code for the share of the watch window without playback callbacks;
// below 0.1 there is none (0).
inline uint32_t TavCallbackDropSubCode(double share) {
    if (share < 0.1) return 0u;
    if (share < 0.3) return TAV_E_CALLBACK_DROP_10;
    if (share < 0.5) return TAV_E_CALLBACK_DROP_30;
    if (share < 0.8) return TAV_E_CALLBACK_DROP_50;
    uint32_t code = TAV_E_CALLBACK_DROP_100;
    if (share < 1.0) code &= ~1u;  // 0x46020414
    return code;
}
