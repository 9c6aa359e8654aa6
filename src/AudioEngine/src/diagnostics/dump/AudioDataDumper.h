#pragma once
// The bus processor that mirrors the processing stages' dump switches to
// dump files. At every bus hand-over it walks the record, playback and
// audio-content rings and their three stream-adapter rings; for each stage
// whose dump switch is set in a snapshot it appends the stage's float
// samples to that stage's own dump file (CUlmarinDataDumpManager), and at
// the first snapshot with the switch clear it closes the file. Which stages
// are dumped is decided by the components that set the switches.
//
// Stages and their files (name prefix, then the manager's naming: call id,
// "float32", channels, rate):
//   0 capture_in_data / 1 resample_out_data: up-stream adapter resampler
//     input / output, at its input / output rate;
//   2..4 capture_aec_nearin / farin / out_data: record echo canceller, at the
//     record rate; the far reference is written as the bus carries it,
//     interleaved pairs (2 channels);
//   5 capture_dagc_out_data: record digital AGC output;
//   6 playback_mix_out_data / 7 playback_dagc_out_data: playback mixer and
//     digital AGC outputs, at the playback rate;
//   8 playback_resample_out_data: down-stream adapter resampler output;
//   9 content_in_data: never written, closed with stage 10;
//   10 content_resample_out_data: content-stream adapter resampler output;
//   11..13 content_aec_nearin / farin / out_data: audio-content echo
//     canceller; the far file holds the first channel of each pair and
//     carries the record rate (the content rate until a record snapshot).
// A snapshot's rate is its time_domain.sample_rate; a rate of 0 makes the
// channel's parts be skipped (nothing dumped, nothing closed).
//
// Threads:
//  1. OnStart, OnReset, OnCall, OnShutDown: the bus's "urt-proc" thread of
//     this processor (OnShutDown on the caller's thread when unregistered).
//     Files are opened and closed there; closing waits for the file's queue.
//  2. Construction and destruction (which closes every file): the engine's
//     control thread, while the processor is not registered.
//
// Failure handling: an open failure is remembered per stage and retried only
// after the stage's switch has been clear once; OnCall without OnStart, and
// OnStart with a null bus, answer TAV_E_POINTER.
//
// Ownership: the bus service stays the engine's; the files are the
// dumper's until closed.
//
//   ulmarin::AudioDataDumper dumper;
//   dumper.OnStart(&service);          // on the urt-proc thread
//   dumper.OnCall(accessors);          // per hand-over
//   dumper.OnShutDown();               // closes every file
#include <cstdint>
#include <string>

#include "channel/IUnRTProcessor.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"

namespace ulmarin {

struct AudioBusService;
class Varod;

// One dumped stage.
struct Qix_DumpAttr {
    CUlmarinDataDumpFile* file = nullptr;
    uint8_t openFailed = 0;  // the last open failed: no attempt until stopped
    tagHeader4DumpfileName header{"", 1, 16000, 16, 0};
    std::string name;        // file-name prefix
    uint32_t fileRate = 0;   // Hz, the rate the open file was created with
};

class AudioDataDumper : public IUnRTProcessor {
public:
    enum Stage : int {
        kCaptureIn = 0,
        kResampleOut,
        kCaptureAecNearIn,
        kCaptureAecFarIn,
        kCaptureAecOut,
        kCaptureDagcOut,
        kPlaybackMixOut,
        kPlaybackDagcOut,
        kPlaybackResampleOut,
        kContentIn,
        kContentResampleOut,
        kContentAecNearIn,
        kContentAecFarIn,
        kContentAecOut,
        kStageCount
    };
    static constexpr uint32_t kScratchFloats = 9600;

    AudioDataDumper() = default;
    ~AudioDataDumper() override;
    AudioDataDumper(const AudioDataDumper&) = delete;
    AudioDataDumper& operator=(const AudioDataDumper&) = delete;

    // Null bus: TAV_E_POINTER. Closes files still open, resets every stage
    // (float32, 48000 Hz, 32 bits; the call id of the bus's settings record,
    // 0xFFFFFFFF without one) and keeps the bus.
    uint32_t OnStart(AudioBusService* bus) override;
    // Closes every stage file and forgets the bus; 0.
    uint32_t OnShutDown() override;
    uint32_t OnReset() override { return 0; }
    // TAV_E_POINTER before OnStart; otherwise walks the six rings, 0.
    uint32_t OnCall(AudioDataBlockAccessorArray rings) override;

    // The bus service's settings record; null without a bus.
    Varod* getCookie() const;

    // Appends bytes (a multiple of 4) of floats to the stage's file, opening
    // it first when needed; nothing for null data, 0 bytes, a rate of 0 or a
    // remembered open failure. A rate that differs from the open file's
    // starts a new file.
    void StartDump(Qix_DumpAttr& stage, const float* data, uint64_t bytes);
    // Closes the stage's file (if any) and clears its open failure.
    void StopDump(Qix_DumpAttr& stage);
    void TryCloseAllWriter();

    const Qix_DumpAttr& StageAttr(int i) const { return m_stages[i]; }
    uint32_t RecordRate() const { return m_recordRate; }

private:
    void DumpRecordChannel(const AudioDataBlockAccessor& record, const AudioDataBlockAccessor& upStream);
    void DumpPlaybackChannel(const AudioDataBlockAccessor& playback, const AudioDataBlockAccessor& downStream);
    void DumpAudioContentChannel(const AudioDataBlockAccessor& content, const AudioDataBlockAccessor& contentStream);
    void DumpRecordData(const AudioDataShare& s);
    void DumpPlaybackData(const AudioDataShare& s);
    void DumpAudioContentData(const AudioDataShare& s);
    void DumpArray(Stage stage, uint32_t rate, const float* data, uint32_t samples);

    AudioBusService* m_bus = nullptr;
    uint32_t m_recordRate = 0;
    uint32_t m_playbackRate = 0;
    uint32_t m_contentRate = 0;
    Qix_DumpAttr m_stages[kStageCount];
    float m_scratch[kScratchFloats] = {};
};

}  // namespace ulmarin
