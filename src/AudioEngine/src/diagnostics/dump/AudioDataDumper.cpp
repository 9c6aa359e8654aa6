/*
 * Turns the snapshots handed over by the audio bus into one float file per processing stage.
 * OnStart comes first, storing the bus and giving each stage its name and header. OnCall then
 * walks record, playback and content in turn, and a snapshot's switches lead either to StartDump,
 * which opens on demand and appends, or to StopDump, which closes. These steps share the stage
 * table and the last seen rates without a lock, so calls must not overlap.
 */
#include "diagnostics/dump/AudioDataDumper.h"

#include "channel/AudioBusService.h"
#include "channel/VarodAccess.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

namespace {

// Applied to the mixer and digital AGC counts only; 0x400001E0 becomes 480.
constexpr uint32_t kCountMask = 0x3FFFFFFFu;  // low 30 bits of a dumped count
// A larger block is dropped whole, not split. Masked counts need this check too: 0x3FFFFFFF
// samples are 4294967292 bytes.
constexpr uint64_t kMaxPostBytes = 0x7FFFFFFFull;  // a dump file takes int lengths
constexpr uint32_t kNoCallId = 0xFFFFFFFFu;

// Indexed by Stage, so the order must follow the enum. A missing entry would be a null pointer,
// which OnStart would assign to a std::string.
const char* const kStageNames[AudioDataDumper::kStageCount] = {
    "capture_in_data",        "resample_out_data",          "capture_aec_nearin_data", "capture_aec_farin_data",
    "capture_aec_out_data",   "capture_dagc_out_data",      "playback_mix_out_data",   "playback_dagc_out_data",
    "playback_resample_out_data", "content_in_data",        "content_resample_out_data",
    "content_aec_nearin_data", "content_aec_farin_data",    "content_aec_out_data",
};

}  // namespace

AudioDataDumper::~AudioDataDumper() { TryCloseAllWriter(); }

uint32_t AudioDataDumper::OnStart(AudioBusService* bus) {
    if (bus == nullptr) {
        QIXAE_TRACE(0, "[AudioDataDumper] OnStart audio_bus_service is" << static_cast<const void*>(bus) << ", "
                                                                        << "this" << "="
                                                                        << static_cast<const void*>(this));
        return TAV_E_POINTER;
    }
    // A second start must not lose files that are still open.
    TryCloseAllWriter();
    m_bus = bus;
    const uint32_t callId = bus->varod != nullptr ? VarodCallId(bus->varod) : kNoCallId;
    for (int i = 0; i < kStageCount; ++i) {
        Qix_DumpAttr& s = m_stages[i];
        s.file = nullptr;
        s.openFailed = 0;
        s.fileRate = 0;
        s.name = kStageNames[i];
        s.header.format = "float32";
        // The content far stage keeps one channel because DumpAudioContentData extracts the first
        // float of each pair.
        s.header.channels = i == kCaptureAecFarIn ? 2 : 1;
        // A starting value only: the snapshot's rate replaces it before StartDump opens a file.
        s.header.sampleRate = 48000;
        s.header.bitsPerSample = 32;
        s.header.callId = callId;
    }
    return 0;
}

uint32_t AudioDataDumper::OnShutDown() {
    TryCloseAllWriter();
    m_bus = nullptr;
    return 0;
}

// Record goes before content because DumpRecordData stores the rate that DumpAudioContentData puts
// on its far file.
uint32_t AudioDataDumper::OnCall(AudioDataBlockAccessorArray rings) {
    if (m_bus == nullptr) return TAV_E_POINTER;
    DumpRecordChannel(rings.record, rings.stream_adapter_up);
    DumpPlaybackChannel(rings.playback, rings.stream_adapter_down);
    DumpAudioContentChannel(rings.audio_content, rings.content_stream);
    return 0;
}

Varod* AudioDataDumper::getCookie() const { return m_bus != nullptr ? m_bus->varod : nullptr; }

void AudioDataDumper::StartDump(Qix_DumpAttr& stage, const float* data, uint64_t bytes) {
    // A block refused here leaves an already open file open.
    if (data == nullptr || bytes == 0 || bytes > kMaxPostBytes || stage.openFailed || stage.header.sampleRate == 0) {
        return;
    }
    // One file holds one rate: a stage whose rate moved starts a new file.
    if (stage.file != nullptr && stage.fileRate != stage.header.sampleRate) StopDump(stage);
    if (stage.file == nullptr) {
        const int ret = CUlmarinDataDumpManager::OpenDataDumpFile(
            reinterpret_cast<const unsigned char*>(stage.name.data()), stage.name.size(), &stage.header, &stage.file);
        QIXAE_TRACE(2, "AudioDataDumper::StartDump:" << stage.name << ",m_pDumpfile:"
                                                     << static_cast<const void*>(stage.file)
                                                     << ",chn number:" << stage.header.channels << ", ret: " << ret
                                                     << ", " << "this" << "=" << static_cast<const void*>(this));
        // Remembering the failure keeps OnCall from retrying the open at every hand-over while the
        // switch stays set.
        if (ret != 0) {
            stage.file = nullptr;
            stage.openFailed = 1;
            return;
        }
        // Success without a file is not recorded as a failure, so the next block tries the open
        // again.
        if (stage.file == nullptr) return;
        stage.fileRate = stage.header.sampleRate;
    }
    stage.file->DumpFloatData(data, static_cast<unsigned>(bytes));
}

// Called repeatedly while a switch stays clear, so it must also work with no file open; nulling
// the pointer prevents a second close.
void AudioDataDumper::StopDump(Qix_DumpAttr& stage) {
    if (stage.file != nullptr) {
        QIXAE_TRACE(2, "AudioDataDumper::StopDump:" << stage.name << ",m_pDumpfile:"
                                                    << static_cast<const void*>(stage.file) << ", " << "this" << "="
                                                    << static_cast<const void*>(this));
        CUlmarinDataDumpManager::CloseDataDumpFile(stage.file);
        stage.file = nullptr;
    }
    // Outside the if, because a stage whose open failed has no file and is the one that needs this
    // reset.
    stage.openFailed = 0;
}

void AudioDataDumper::TryCloseAllWriter() {
    for (Qix_DumpAttr& s : m_stages) StopDump(s);
}

// Sets the header's rate first, since StartDump compares it with fileRate. The 4ull keeps the
// product 64 bits wide: 480 samples give 1920 bytes, while 0x40000000 samples give 4294967296,
// which the limit rejects and 32 bits would wrap to 0.
void AudioDataDumper::DumpArray(Stage stage, uint32_t rate, const float* data, uint32_t samples) {
    Qix_DumpAttr& s = m_stages[stage];
    s.header.sampleRate = rate;
    StartDump(s, data, 4ull * samples);
}

void AudioDataDumper::DumpRecordChannel(const AudioDataBlockAccessor& record, const AudioDataBlockAccessor& upStream) {
    upStream.ForEach([this](const AudioDataShare& s) {
        const AudioResampleProperty& r = s.resample_property;
        if (r.dump_enable) {
            DumpArray(kCaptureIn, r.input_rate, r.input_data, r.input_samples);
            DumpArray(kResampleOut, r.output_rate, r.output_data, r.output_samples);
        } else {
            StopDump(m_stages[kCaptureIn]);
            StopDump(m_stages[kResampleOut]);
        }
    });
    record.ForEach([this](const AudioDataShare& s) { DumpRecordData(s); });
}

void AudioDataDumper::DumpRecordData(const AudioDataShare& s) {
    // Stored before the zero test, so a record snapshot with rate 0 replaces the earlier rate and
    // the content far file falls back to the content rate.
    m_recordRate = s.time_domain.sample_rate;
    if (m_recordRate == 0) return;
    const AudioDAGCProperty& g = s.dagc_property;
    if (g.dump_enable) {
        DumpArray(kCaptureDagcOut, m_recordRate, g.output_buffer, g.output_samples & kCountMask);
    } else {
        StopDump(m_stages[kCaptureDagcOut]);
    }
    const AudioAECProperty& a = s.aec_property;
    if (a.dump_enable) {
        DumpArray(kCaptureAecNearIn, m_recordRate, a.near_data, a.near_samples);
        // The bus carries the far reference as interleaved pairs: 2 floats a frame.
        Qix_DumpAttr& far = m_stages[kCaptureAecFarIn];
        far.header.sampleRate = m_recordRate;
        // Bypasses DumpArray, which counts 4 bytes per sample; a frame here is two floats, so 480
        // frames give 3840 bytes.
        StartDump(far, a.far_data, 8ull * a.far_samples);
        DumpArray(kCaptureAecOut, m_recordRate, a.out_data, a.out_samples);
    } else {
        StopDump(m_stages[kCaptureAecNearIn]);
        StopDump(m_stages[kCaptureAecFarIn]);
        StopDump(m_stages[kCaptureAecOut]);
    }
    // The signal-analysis part carries no arrays on the bus: nothing to dump.
}

void AudioDataDumper::DumpPlaybackChannel(const AudioDataBlockAccessor& playback,
                                          const AudioDataBlockAccessor& downStream) {
    downStream.ForEach([this](const AudioDataShare& s) {
        const AudioResampleProperty& r = s.resample_property;
        if (r.dump_enable) {
            DumpArray(kPlaybackResampleOut, r.output_rate, r.output_data, r.output_samples);
        } else {
            StopDump(m_stages[kPlaybackResampleOut]);
        }
    });
    playback.ForEach([this](const AudioDataShare& s) { DumpPlaybackData(s); });
}

void AudioDataDumper::DumpPlaybackData(const AudioDataShare& s) {
    m_playbackRate = s.time_domain.sample_rate;
    if (m_playbackRate == 0) return;
    // Mixer and AGC have separate switches, so one file can close while the other keeps growing.
    const AudioMixerProperty& m = s.mixer_property;
    if (m.dump_enable) {
        DumpArray(kPlaybackMixOut, m_playbackRate, m.output, m.output_samples & kCountMask);
    } else {
        StopDump(m_stages[kPlaybackMixOut]);
    }
    const AudioDAGCProperty& g = s.dagc_property;
    if (g.dump_enable) {
        DumpArray(kPlaybackDagcOut, m_playbackRate, g.output_buffer, g.output_samples & kCountMask);
    } else {
        StopDump(m_stages[kPlaybackDagcOut]);
    }
}

void AudioDataDumper::DumpAudioContentChannel(const AudioDataBlockAccessor& content,
                                              const AudioDataBlockAccessor& contentStream) {
    contentStream.ForEach([this](const AudioDataShare& s) {
        const AudioResampleProperty& r = s.resample_property;
        if (r.dump_enable) {
            DumpArray(kContentResampleOut, r.output_rate, r.output_data, r.output_samples);
        } else {
            StopDump(m_stages[kContentIn]);
            StopDump(m_stages[kContentResampleOut]);
        }
    });
    content.ForEach([this](const AudioDataShare& s) { DumpAudioContentData(s); });
}

void AudioDataDumper::DumpAudioContentData(const AudioDataShare& s) {
    m_contentRate = s.time_domain.sample_rate;
    if (m_contentRate == 0) return;
    const AudioAECProperty& a = s.aec_property;
    if (!a.dump_enable) {
        StopDump(m_stages[kContentAecNearIn]);
        StopDump(m_stages[kContentAecFarIn]);
        StopDump(m_stages[kContentAecOut]);
        return;
    }
    DumpArray(kContentAecNearIn, m_contentRate, a.near_data, a.near_samples);
    // One channel: the first float of each pair, at most the scratch's worth.
    if (a.far_data != nullptr) {
        // The cap keeps the loop inside m_scratch. Of 12000 frames the last 2400 are left out of
        // the far file, while the near and out files get their full length.
        const uint32_t n = a.far_samples < kScratchFloats ? a.far_samples : kScratchFloats;
        for (uint32_t i = 0; i < n; ++i) m_scratch[i] = a.far_data[2u * i];
        // With record at 16000 Hz and content at 48000 Hz the file is labelled 16000; a later
        // change of the record rate starts a new file.
        DumpArray(kContentAecFarIn, m_recordRate != 0 ? m_recordRate : m_contentRate, m_scratch, n);
    }
    DumpArray(kContentAecOut, m_contentRate, a.out_data, a.out_samples);
}

}  // namespace ulmarin
