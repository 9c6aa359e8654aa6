#pragma once
// Stream adapter: sits between a device engine, which delivers or asks for
// chunks of any length at the device's rate, and the processing chains, which
// work on 10 ms float frames at the engine's internal rate.
//   Up (capture): each chunk is converted to float (16-bit x 1/32767, or
//   32-bit float), resampled to the internal rate and cut into whole frames
//   of a frame array; the remainder waits for the next chunk.
//   Down (playback): frames are resampled to the device rate and exactly the
//   number of 16-bit samples the device asks for is handed out.
// The output area starts with 5 ms of silence (rate x 5 / 1000 samples),
// after Init and after every Reset; that is the adapter's fixed latency.
// After each chunk the adapter publishes its share on the audio bus.
//
// Threads:
//  1. Construction, Init, UnInit, Reset, LatchInputFormat: the control thread
//     while the channel delivers no data (or through the channel's reset
//     marks).
//  2. ProcessUpStream, ProcessDownStream, Fregment, DeFregment,
//     UpdatePlaybackBuffer and the accessors: the channel's device I/O
//     thread, one call at a time. After the first call (which makes the
//     stream buffer) and the resampler's design for a rate pair they allocate
//     nothing and take no lock; a change of the device rate re-designs the
//     resampler once (allocates).
//  3. Overflow warnings are traced at most on the first 5 and then every
//     1000th occurrence.
//
// Ownership: the adapter owns its stream buffer (4800 + 4800 + 480 floats)
// and its resample component; the caller owns every chunk and frame array.
//
//   ulmarin::AudioStreamAdapter up(48000, 32767, 480, &bus, ulmarin::kAudioStreamAdapterUp);
//   up.Init();
//   ulmarin::AudioFrameArray frames(10);
//   up.ProcessUpStream(pcm, 441, 44100, &frames);      // frames.current_size whole frames
//   ulmarin::AudioStreamAdapter down(48000, 32767, 480, &bus, ulmarin::kAudioStreamAdapterDown);
//   int count = 441;
//   down.ProcessDownStream(&frames, 44100, out, &count);  // count = samples delivered
#include <atomic>
#include <cstdint>

#include "channel/AudioDataShare.h"
#include "channel/AudioFrameArray.h"
#include "channel/AudioProcessingStateBase.h"
#include "foundation/AeTrace.h"

namespace ulmarin {

struct AudioBusService;
class AudioResampleComponent;

enum AudioStreamAdapterType : uint32_t {
    kAudioStreamAdapterUp = 0,              // capture
    kAudioStreamAdapterDown = 1,            // playback
    kAudioStreamAdapterContent = 2,         // sharing capture, not process-based
    kAudioStreamAdapterProcessContent = 3,  // process-based sharing capture
};

class AudioStreamAdapter : public AudioProcessingStateBase {
public:
    static constexpr uint32_t kInputCapacity = 4800;   // samples
    static constexpr uint32_t kOutputCapacity = 4800;  // samples
    static constexpr uint32_t kFurtherCapacity = 480;  // samples
    static constexpr uint32_t kBufferFloats = kInputCapacity + kOutputCapacity + kFurtherCapacity;
    // Result of ProcessUpStream on overflow (the adapter was reset).
    static constexpr uint32_t kOverflow = 0xFFFFFFFEu;
    // Result of Fregment with a full frame array.
    static constexpr uint32_t kFrameArrayFull = 0xFFFFFFFFu;

    // internalRate: Hz (8000..48000; the rate of the frames). sampleLimit: the
    // 16-bit full scale (every channel passes 32767). frameLength: samples
    // per frame and channel (internalRate / 100 for 10 ms, 1..4800).
    // bus: may be null (no publishing, 16-bit input).
    AudioStreamAdapter(uint32_t internalRate, uint32_t sampleLimit, uint32_t frameLength, AudioBusService* bus,
                       AudioStreamAdapterType type);
    // The owner calls UnInit first; the destructor frees what is left.
    ~AudioStreamAdapter() override;

    // Created -> Inited: makes the resample component and the stream buffer
    // (so the audio thread's first frame allocates nothing);
    // TAV_E_WRONG_STATE when refused, TAV_E_OUTOFMEMORY when the buffer
    // cannot be made. Latches the input sample format (LatchInputFormat).
    uint32_t Init() override;
    // Inited -> UnInited: frees the resample component and the stream buffer.
    uint32_t UnInit() override;
    // Inited only (else TAV_E_WRONG_STATE): clears the buffer, input fill 0,
    // output fill back to 5 ms of silence, asks the resampler to re-design.
    uint32_t Reset();
    // Makes the stream buffer when missing; TAV_E_WRONG_STATE when not
    // Inited, TAV_E_OUTOFMEMORY (and UnInit) when the allocation fails.
    uint32_t AllocateStreamBuffer();

    // Reads the input sample format of this adapter's stream from the
    // settings record (capture format for type 0, sharing capture format for
    // 2, process-based sharing format for 3; 16 bits without a record and for
    // type 1) and keeps it for ProcessUpStream(short*, ...). The channel calls
    // it when its device starts; the I/O thread never reads the format, so a
    // change of the setting cannot make it read past the caller's chunk.
    void LatchInputFormat();
    // Bits per sample the up direction takes: 16 or 32 (float).
    uint16_t GetInputBits() const { return m_inputBits.load(std::memory_order_relaxed); }

    // Up direction. data: `samples` samples (0..4800) in the latched format
    // (16-bit, or 32-bit float when latched so) at `rate` Hz (> 0). Whole
    // frames are appended to `frames`. Returns 0; kOverflow (-2) when the
    // chunk does not fit (the adapter was reset, the chunk is lost);
    // TAV_E_WRONG_STATE when not Inited; TAV_E_POINTER for null data with
    // samples > 0, a null array or a zero rate. A full frame array is not an
    // error here: the samples wait in the output area.
    uint32_t ProcessUpStream(short* data, int samples, unsigned rate, AudioFrameArray* frames);
    // The same with the format given by the caller with the data
    // (bitsPerSample 16 or 32; anything else TAV_E_INVALIDARG).
    uint32_t ProcessUpStreamFormat(const void* data, int samples, unsigned rate, uint16_t bitsPerSample,
                                   AudioFrameArray* frames);
    // Cuts whole frames out of the output area into the array. 0; -1 when
    // the array is already full (samples kept); TAV_E_POINTER without buffer.
    uint32_t Fregment(AudioFrameArray* frames);

    // Down direction. count: samples wanted on entry (capped at 4800),
    // delivered on return. Frames used are removed from the front of the
    // array. Returns the resampler's last result (0), TAV_E_WRONG_STATE,
    // TAV_E_POINTER (null arguments, zero rate).
    uint32_t ProcessDownStream(AudioFrameArray* frames, unsigned deviceRate, short* out, int* count);
    // Moves whole frames from the array into the input area. 0 or
    // TAV_E_POINTER.
    uint32_t DeFregment(AudioFrameArray* frames);
    // Converts min(count, output fill) samples from the front of the output
    // area to 16 bits (x 32767, clamped to +-32767, truncated) without
    // consuming them; count := that number (nothing for count < 1).
    uint32_t UpdatePlaybackBuffer(short* out, int* count);

    // The two fills, samples (input 0..4800, output 0..4800).
    uint32_t GetWritePosition(unsigned& inputFill, unsigned& outputFill) const;
    // Overwrites the fills; values above 4800 are clamped to 4800.
    uint32_t SetWritePosition(unsigned inputFill, unsigned outputFill);
    // Copy n (1..4800) floats from / to the start of the output area.
    // TAV_E_WRONG_STATE when the buffer cannot be made, TAV_E_BUFFER_TOO_SMALL
    // for n outside 1..4800, TAV_E_POINTER for a null pointer.
    uint32_t GetResampleOutBufferData(float* dst, unsigned n);
    uint32_t SetResampleOutBufferData(const float* src, unsigned n);

    // The output fill after Init and Reset: rate x 5 / 1000.
    uint32_t StartSilence() const { return m_internalRate * 5 / 1000; }
    uint32_t GetInternalRate() const { return m_internalRate; }
    uint32_t GetFrameLength() const { return m_frameLength; }
    AudioStreamAdapterType GetType() const { return m_type; }
    const AudioDataShare& GetShare() const { return m_share; }
    AudioDataShare& GetShare() { return m_share; }

private:
    uint32_t UpStream(const void* data, int samples, unsigned rate, uint16_t bits, AudioFrameArray* frames);
    void ResetBuffer();
    void Publish(bool downStream);

    uint32_t m_internalRate;
    uint32_t m_frameLength;
    float m_sampleLimit;
    float m_sampleLimitInv;
    int32_t m_sampleLimitInt;
    AudioResampleComponent* m_resample = nullptr;
    float* m_buffer = nullptr;  // input area, then output area, then the further area
    uint32_t m_inputCapacity = kInputCapacity;
    uint32_t m_inputFill = 0;
    float* m_output = nullptr;
    uint32_t m_outputCapacity = kOutputCapacity;
    uint32_t m_outputFill;
    uint32_t m_furtherSize = kFurtherCapacity;
    AudioDataShare m_share;
    AudioStreamAdapterType m_type;
    AudioBusService* m_bus;
    std::atomic<uint16_t> m_inputBits{16};  // latched by the control thread
    QixAeHotPathCounter m_overflowTrace;
    QixAeHotPathCounter m_requestTrace;
    QixAeHotPathCounter m_fullTrace;
};

}  // namespace ulmarin
