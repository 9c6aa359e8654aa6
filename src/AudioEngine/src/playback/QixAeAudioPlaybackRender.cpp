// Render data path of the speaker engine: the device pull, the push path,
// digital volume, external processing, local broadcast and the dump.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrSampleConvert.h"
#include "playback/QixAeAudioPlayback.h"

namespace ulmarin {

namespace {
int Code(uint32_t c) { return static_cast<int>(c); }

// A volume of 65535 is unity gain. For example, 1000 at volume 32768 becomes 500.008 and is cut to
// 500.
short Scale(short s, uint32_t volume) {
    const float v = static_cast<float>(s) * static_cast<float>(volume) / 65535.0f;
    return mr_sample::FloatToS16(v, 1.0f, mr_sample::Rounding::kTowardZero);
}
}  // namespace

// Fills one device buffer and returns the number of bytes delivered, or 0 if there was no source
// or nothing to play. A receiver takes precedence, and the provider is asked only when no receiver
// is set and flag is false. The format is copied once at the top, so the whole callback works with
// the same values.
int CQixAeAudioPlayback::OnNeedData(unsigned char* data, int bytes, bool flag) {
    const QixWaveFormat fmt = m_format.Load();
    // The channel count and sample rate are divisors further down, so a format that is not yet
    // filled in ends the callback here.
    if (fmt.nChannels == 0 || data == nullptr || bytes < 1 || fmt.nSamplesPerSec == 0) return 0;
    if (fmt.wBitsPerSample != 0) {
        // Playing time of the buffer: 1920 bytes of 16-bit stereo at 48000 Hz are 10 ms.
        m_fCurrentSystemCallbackDataDurationMs = static_cast<float>(bytes) * 8.0f * 1000.0f / fmt.nChannels /
                                                 fmt.wBitsPerSample / fmt.nSamplesPerSec;
        // Has to run before m_uCountBefore is changed below, because it uses the old value to
        // recognise the first callbacks.
        CaculateMetricsForSystemCallbackOrProcessing(false);
        SetMetricsForPlaybackBufferUnderrun();
        SetMetricsForPlaybackBufferInfo();
    }
    const uint32_t callbacks = m_uCallbackCount.load(std::memory_order_relaxed);
    // With 10 ms buffers this traces once every 6 seconds. The format is added only on the very
    // first callback.
    if (callbacks % 600 == 0) {
        QIXAE_TRACE(2, "[CheckPoint]" << "[Statistics][Playback]" << "Calls OnNeedData getevent_num:"
                                      << callbacks);
        if (callbacks == 0) {
            QIXAE_TRACE(2, "CQixAeAudioPlayback::OnNeedData()" << ", nChannels = " << fmt.nChannels
                                                               << ", wBitsPerSample = " << fmt.wBitsPerSample
                                                               << ", nSamplesPerSec = " << fmt.nSamplesPerSec
                                                               << ", nAvgBytesPerSec = " << fmt.nAvgBytesPerSec
                                                               << ", nBlockAlign = " << fmt.nBlockAlign
                                                               << ", formattag = " << fmt.formattag);
        }
    }
    m_uCountBefore = callbacks;
    m_uCallbackCount.store(callbacks + 1, std::memory_order_relaxed);
    // Counts 16-bit samples whatever wBitsPerSample says: 1920 bytes of stereo are 480 frames.
    int frames = bytes / fmt.nChannels / 2;
    // Longer stereo buffers are filled only up to this limit, which is also the number of stereo
    // frames that DumpRender's scratch halves are meant for.
    if (fmt.nChannels == 2 && frames > 4800) frames = 4800;
    // Taken right before the source is called, so the measured cost leaves out the metrics work
    // above.
    m_callbackStart = PlaybackSteadyNow();
    int result = 0;
    bool planar = false;
    IPlaybackReceiver* receiver = m_pReceiver.load(std::memory_order_acquire);
    if (receiver != nullptr) {
        result = PullReceiver(receiver, data, frames, fmt);
        planar = fmt.nChannels >= 2;  // the receiver renders channel planes
    } else if (!flag) {
        result = PullProvider(data, bytes, fmt);
    }
    // External processing gets a changeable copy, so the steps below keep using the device's own
    // format.
    QixWaveFormat f = fmt;
    // The order decides who hears what. For receiver audio, external processing and the local taps
    // get the samples before digital volume, and the dump gets them after it.
    SendDataToExternalProcessing(data, result, &f);
    BroadcastLocalData(data, result, planar);
    // The same gain goes to each sample, so it does not matter whether the buffer holds planes or
    // interleaved frames.
    AdjustDataByDigitalVolume(reinterpret_cast<short*>(data), fmt.nChannels * frames);
    if (m_pVarod != nullptr && m_pVarod->m_bDumpPlayback.Load() != 0) DumpRender(data, frames, result, fmt);
    return result;
}

// Asks the receiver for frames per channel and returns bytes, so 480 stereo frames give 1920.
// Timing and delivery counters are updated on the way, even if the receiver returned nothing.
int CQixAeAudioPlayback::PullReceiver(IPlaybackReceiver* receiver, unsigned char* data, int frames,
                                      const QixWaveFormat& fmt) {
    short outChannels = 0;
    int got = receiver->OnPlaybackData(reinterpret_cast<short*>(data), frames, fmt.nSamplesPerSec, fmt.nChannels,
                                       &outChannels);
    // A negative result counts as no data, so the byte count returned at the end cannot go below
    // zero.
    if (got < 0) got = 0;
    if (got > frames) got = frames;  // a receiver cannot deliver more than the buffer holds
    // Must follow the receiver call directly, as it measures from m_callbackStart to now.
    CaculateMetricsForSystemCallbackOrProcessing(true);
    // m_uFirstFrameTick holds a start tick until the first callback has been reported.
    // OnFirstFrame then sets it to kNoTick, so this runs once per start tick.
    if (m_uFirstFrameTick.load() != kNoTick) OnFirstFrame(fmt, m_callbackStart);
    if (m_uReceiverCallbacks.load(std::memory_order_relaxed) == fmt.nSamplesPerSec) {
        QIXAE_TRACE(2, "CQixAeAudioPlayback::OnNeedData(), Get " << fmt.nSamplesPerSec
                                                                 << " Frame data success, The delay from frame "
                                                                 << fmt.nSamplesPerSec << " to the first frame:"
                                                                 << "ms");
    }
    m_uReceiverCallbacks.fetch_add(1, std::memory_order_relaxed);
    // Adds the frames asked for, not those received. fetch_add returns the old total, so the same
    // amount is added again to get the new one.
    const uint64_t total = m_ullTotalFrames.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed) +
                           static_cast<uint64_t>(frames);
    // Derived from the running total so that rounding does not pile up: 15 callbacks of 512 frames
    // at 48000 Hz give 16 units of 10 ms, where rounding each one down would give 15.
    m_u10msFrames.store(static_cast<uint32_t>(total * 100 / fmt.nSamplesPerSec));
    ReportDelivery();
    return got * fmt.nChannels * 2;
}

// Reports a successful start, with the time from the stored start tick to now as the start time.
// The unsigned subtraction also holds across a tick wrap.
void CQixAeAudioPlayback::OnFirstFrame(const QixWaveFormat& fmt, std::chrono::steady_clock::time_point callStart) {
    const uint32_t now = static_cast<uint32_t>(get_tick_count());
    const uint32_t delay = now - m_uFirstFrameTick.load();
    const auto cost =
        std::chrono::duration_cast<std::chrono::milliseconds>(PlaybackSteadyNow() - callStart).count();
    QIXAE_TRACE(2, "CQixAeAudioPlayback::OnNeedData(), Get First Frame data success, the first frame delay:"
                       << delay << "ms" << ", Call OnPlaybackData cost time: " << static_cast<long long>(cost)
                       << "ms");
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    const short startValue = p != nullptr ? static_cast<short>(p->GetPropertyHalf2()) : 0;
    SetMetricsForStartRender(0, false, 0, delay, fmt.nSamplesPerSec, startValue);
    // Cleared last, because the delay above is computed from it.
    m_uFirstFrameTick.store(kNoTick);
}

// Treats the provider's samples as 16-bit mono at the front of the buffer and spreads them to the
// device's channels in place. The reported count stands for the full multichannel size: 1920 bytes
// for stereo mean 480 mono samples, and 1920 is returned.
int CQixAeAudioPlayback::PullProvider(unsigned char* data, int bytes, const QixWaveFormat& fmt) {
    // The provider lock is only tried: a provider change in progress skips
    // this callback's ringtone.
    if (m_providerLock.TryLock() != 0) return 0;
    int result = 0;
    IPlaybackProviderInterface* provider = m_pProvider.load();
    if (provider != nullptr) {
        unsigned char* ptr = data;
        unsigned int count = static_cast<unsigned int>(bytes);
        QixWaveFormat f = fmt;
        provider->ProvideData(ptr, count, f);
        // The provider reports its size through count, so it is limited to the buffer before
        // anything is computed from it.
        if (count > static_cast<unsigned int>(bytes)) count = static_cast<unsigned int>(bytes);
        const int n = static_cast<int>(count) / fmt.nChannels;
        const int m = n / 2;
        short* s = reinterpret_cast<short*>(data);
        AdjustDataByDigitalVolume(s, m);
        if (fmt.nChannels >= 2 && n >= 2) {
            // Runs from the last frame to the first because source and target overlap. Going
            // forward, frame 0 would write its copy over s[1] before frame 1 had been read.
            for (int i = m - 1; i >= 0; --i) {
                for (int c = fmt.nChannels - 1; c >= 0; --c) s[i * fmt.nChannels + c] = s[i];
            }
        }
        result = static_cast<int>(count);
    }
    // The lock is held through the provider call and the spreading, so the provider cannot be
    // changed under this lock while it is in use.
    m_providerLock.UnLock();
    return result;
}

// Builds two images of the buffer in m_scratch, channel planes in the first half and interleaved
// stereo in the second. Only the interleaved one goes to the file.
void CQixAeAudioPlayback::DumpRender(const unsigned char* data, int frames, int result, const QixWaveFormat& fmt) {
    std::memset(m_scratch, 0, sizeof m_scratch);
    const int half = kScratchBytes / 2;
    const int16_t* in = reinterpret_cast<const int16_t*>(data);
    int16_t* first = reinterpret_cast<int16_t*>(m_scratch);
    int16_t* second = reinterpret_cast<int16_t*>(m_scratch + half);
    // Both images stay within their half: at most 4800 stereo frames.
    const int maxFrames = half / 4;
    const bool stereo = m_pVarod->m_bPlaybackStereo.Load() != 0 && fmt.nChannels >= 2;
    const int n = std::min(frames, maxFrames);
    if (stereo) {
        std::memcpy(first, in, static_cast<size_t>(n) * 2);
        // The right plane starts after all frames of the left one, so the offset into the input is
        // frames even when n is smaller.
        std::memcpy(first + n, in + frames, static_cast<size_t>(n) * 2);
        for (int i = 0; i < n; ++i) {
            second[2 * i] = in[i];
            second[2 * i + 1] = in[frames + i];
        }
    } else {
        std::memcpy(first, in, static_cast<size_t>(n) * 2);
        // Without stereo each sample goes to both sides, so the image is still two channels wide.
        for (int i = 0; i < n; ++i) second[2 * i] = second[2 * i + 1] = in[i];
    }
    CUlmarinDataDumpFile* f = m_pDumpfile.load(std::memory_order_acquire);
    const int out = std::min(result, half);
    // The file pointer may be null at any time, since EnableDump can detach it while callbacks are
    // running.
    if (f != nullptr && out > 0) f->DumpData(reinterpret_cast<char*>(second), static_cast<unsigned int>(out));
}

// Push path: the caller hands in a block, which is adapted to the device's channel count, scaled
// by the volume and queued. Returns -1 if playback is not started, the block is null or no block
// could be acquired. Dropped blocks return 0 just like queued ones, so callers cannot tell them
// apart.
int CQixAeAudioPlayback::OnPlaybackData(CQixAeMediaBlock* block) {
    if (block == nullptr || !m_bStarted) {
        QIXAE_TRACE_THIS(4, "CQixAeAudioPlayback::OnPlaybackData() not started or  pMediaBlock null");
        if (block != nullptr) {
            QIXAE_TRACE_THIS(4, "CQixAeAudioPlayback::OnPlaybackData() not started datalength = " << block->GetLength());
        }
        return -1;
    }
    // Each block counts as one 10 ms frame, including those dropped below, because the count is
    // raised before the queue is checked.
    m_u10msFrames.fetch_add(1);
    ReportDelivery();
    m_mediaLock.Lock();
    const int32_t delay = m_lDelay;
    m_mediaLock.UnLock();
    // Caps the delay: once more than five push frames are waiting, new blocks are dropped whatever
    // they contain.
    if (delay > static_cast<int32_t>(5 * kPushFrameBytes)) {
        QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::OnPlaybackData() droped" << ", m_lDelay = " << delay);
        return 0;
    }
    // From four push frames on, only blocks with a low energy value are dropped, so the backlog
    // shrinks first where it is least audible.
    if (delay >= static_cast<int32_t>(4 * kPushFrameBytes) && block->GetProperty()->dwEnerge / 100 < -60) {
        QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::OnPlaybackData() droped"
                                << ", pMediaBlock->GetProperty()->dwEnerge = " << block->GetProperty()->dwEnerge);
        return 0;
    }
    const QixWaveFormat fmt = m_format.Load();
    const uint16_t bc = block->GetFormat().nChannels;
    CQixAeMediaBlock* queued = nullptr;
    if (bc == fmt.nChannels) {
        // The queue needs a reference of its own, as the caller keeps his. No copy is made here,
        // so the volume step below changes the samples in the caller's block.
        block->AddReference();
        queued = block;
    } else {
        const uint32_t len = block->GetLength();
        const int16_t* in = reinterpret_cast<const int16_t*>(block->GetReadPtr());
        const uint32_t samples = len / 2;
        uint32_t cap = 0;
        // Room for the converted samples: a 960-byte block needs 1920 bytes on a stereo device,
        // and 480 on a mono one, where pairs are merged. Blocks for other channel counts outside 1
        // to 8 are dropped.
        if (fmt.nChannels == 2) {
            cap = len * 2;
        } else if (fmt.nChannels == 1) {
            cap = len / 2;
        } else if (fmt.nChannels >= 3 && fmt.nChannels <= 8) {
            cap = len * fmt.nChannels;
        } else {
            return 0;
        }
        // Asks for at least one sample, so an empty block does not lead to a request for zero
        // bytes.
        queued = CQixAeMediaBlock::Acquire(cap > 0 ? cap : 2);
        if (queued == nullptr) return -1;
        queued->GetFormat() = block->GetFormat();
        // Must come after the format copy, which would otherwise put the block's old channel count
        // back.
        queued->SetFormatChannels(fmt.nChannels);
        int16_t* out = reinterpret_cast<int16_t*>(queued->GetWritePtr());
        uint32_t written = 0;
        if (fmt.nChannels == 1) {
            // The sum is formed as int and cannot overflow: 30000 and 30000 add up to 60000 and
            // give 30000. A single sample left at the end is skipped.
            for (uint32_t i = 0; i + 1 < samples; i += 2) out[written++] = static_cast<int16_t>((in[i] + in[i + 1]) / 2);
        } else {
            for (uint32_t i = 0; i < samples; ++i)
                for (uint16_t c = 0; c < fmt.nChannels; ++c) out[written++] = in[i];
        }
        if (written * 2 <= queued->GetSpace()) queued->AdvanceWrite(written * 2);
    }
    // Applied before queueing, because once the block is in the queue a reader may already be
    // using it.
    AdjustDataByDigitalVolume(queued);
    m_mediaLock.Lock();
    m_mediaQueue.push_back(queued);
    // m_lDelay is the number of bytes in the queue, so it changes under the same lock as the queue
    // itself. Both the drop checks above and GetPlaybackDelay depend on the two agreeing.
    m_lDelay += static_cast<int32_t>(queued->GetLength());
    m_mediaLock.UnLock();
    return 0;
}

// The value is stored as given, without a range check, and takes effect with the next buffer or
// block.
int CQixAeAudioPlayback::SetDigitalVolume(unsigned int volume) {
    m_nDigitalVolume.store(volume);
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::SetDigitalVolume() m_nDigitalVolume = " << volume);
    return 0;
}

int CQixAeAudioPlayback::GetDigitalVolume(unsigned int& volume) {
    volume = m_nDigitalVolume.load();
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::GetDigitalVolume() m_nDigitalVolume = " << volume);
    return 0;
}

int CQixAeAudioPlayback::AdjustDataByDigitalVolume(short* samples, int count) {
    if (samples == nullptr) return Code(TAV_E_POINTER);
    // Loaded once per buffer, so a volume change in the middle cannot split a buffer into two
    // levels. Unity gain skips the loop altogether.
    const uint32_t volume = m_nDigitalVolume.load(std::memory_order_relaxed);
    if (volume == 65535 || count < 1) return 0;
    for (int i = 0; i < count; ++i) samples[i] = Scale(samples[i], volume);
    return 0;
}

int CQixAeAudioPlayback::AdjustDataByDigitalVolume(CQixAeMediaBlock* block) {
    if (block == nullptr) return Code(TAV_E_POINTER);
    const uint32_t volume = m_nDigitalVolume.load(std::memory_order_relaxed);
    if (volume == 65535) return 0;
    // Holds the block for the length of the loop and is paired with the release at the end.
    block->AddReference();
    const uint32_t len = block->GetLength();
    // 32-bit samples are handled as float and everything else as 16-bit. Bytes left over after the
    // last whole sample stay unchanged.
    if (block->GetFormat().wBitsPerSample == 32) {
        float* f = reinterpret_cast<float*>(block->GetReadPtr());
        for (uint32_t i = 0; i < len / 4; ++i) f[i] = f[i] * static_cast<float>(volume) / 65535.0f;
    } else {
        short* s = reinterpret_cast<short*>(block->GetReadPtr());
        for (uint32_t i = 0; i < len / 2; ++i) s[i] = Scale(s[i], volume);
    }
    block->ReleaseReference();
    return 0;
}

// Keeps each transport once, and adding it again still returns 0. Only the pointer is stored, so
// the object must stay alive until it has been removed.
int CQixAeAudioPlayback::AddLocalDataTransport(IQixAeAudioDataExternalTransport* t, ulmarin::DataExternalTransportType type) {
    if (t == nullptr) return Code(TAV_E_LOCAL_DATA_INVALID);
    (void)type;
    m_transportLock.Lock();
    if (std::find(m_transports.begin(), m_transports.end(), t) == m_transports.end()) {
        m_transports.push_back(t);
    } else {
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::AddLocalDataTransport, list size is " << m_transports.size());
    }
    // Mirrors the list size so that BroadcastLocalData can see an empty list without taking the
    // lock. It must be updated whenever the list changes.
    m_transportCount.store(static_cast<uint32_t>(m_transports.size()));
    m_transportLock.UnLock();
    return 0;
}

int CQixAeAudioPlayback::RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t,
                                                  ulmarin::DataExternalTransportType type) {
    if (t == nullptr) return Code(TAV_E_LOCAL_DATA_INVALID);
    (void)type;
    // BroadcastLocalData calls the transports under this lock, so once removal returns no
    // broadcast is still using t. A pointer that is not in the list is ignored.
    m_transportLock.Lock();
    m_transports.erase(std::remove(m_transports.begin(), m_transports.end(), t), m_transports.end());
    m_transportCount.store(static_cast<uint32_t>(m_transports.size()));
    m_transportLock.UnLock();
    return 0;
}

// Hands the rendered buffer to the registered transports on the calling thread. Channel planes are
// interleaved first, because the format passed along says that the data is interleaved.
int CQixAeAudioPlayback::BroadcastLocalData(unsigned char* data, int bytes, bool planar) {
    if (data == nullptr || bytes < 1) {
        static QixAeHotPathCounter s_zero;
        QIXAE_TRACE_HOT(s_zero, 3, "CQixAeAudioPlayback::BroadcastLocalData() Zero data");
        return Code(TAV_E_PLAYBACK_DATA_INVALID);
    }
    // Leaves before the interleaving work when nobody listens.
    if (m_transportCount.load(std::memory_order_acquire) == 0) return 0;
    const QixWaveFormat fmt = m_format.Load();
    const unsigned char* out = data;
    // Planar receiver output is interleaved for the taps (bounded by the scratch).
    if (planar && fmt.nChannels >= 2 && static_cast<size_t>(bytes) <= m_interleave.size()) {
        const int frames = bytes / 2 / fmt.nChannels;
        const int16_t* in = reinterpret_cast<const int16_t*>(data);
        int16_t* il = reinterpret_cast<int16_t*>(m_interleave.data());
        if (fmt.nChannels == 2) {
            // The device's usual case: both planes in one pass (same samples).
            const int16_t* right = in + frames;
            int i = 0;
#if defined(__SSE2__)
            // Takes eight frames per step: the low unpack gives L0 R0 to L3 R3, the high one L4 R4
            // to L7 R7. Unaligned loads are used because nothing here guarantees the buffer's
            // alignment.
            for (; i + 8 <= frames; i += 8) {
                const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(il + 2 * i), _mm_unpacklo_epi16(l, r));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(il + 2 * i + 8), _mm_unpackhi_epi16(l, r));
            }
#endif
            // Finishes what the vector loop leaves, such as the last of 441 frames after 55 steps,
            // or does all frames when SSE2 is not available.
            for (; i < frames; ++i) {
                il[2 * i] = in[i];
                il[2 * i + 1] = right[i];
            }
        } else {
            // Each plane is spread at channel distance. With 3 channels and 480 frames, frame 1 of
            // channel 2 moves from in[961] to il[5].
            for (int c = 0; c < fmt.nChannels; ++c)
                for (int i = 0; i < frames; ++i) il[i * fmt.nChannels + c] = in[c * frames + i];
        }
        out = m_interleave.data();
    }
    QixWaveFormat tf{};
    tf.nChannels = fmt.nChannels;
    tf.nSamplesPerSec = fmt.nSamplesPerSec;
    // Block size and byte rate are worked out afresh from the basic fields: 16-bit stereo at 48000
    // Hz gives 4 and 192000.
    tf.nBlockAlign = static_cast<uint16_t>(uint32_t{fmt.wBitsPerSample} * fmt.nChannels / 8);
    tf.nAvgBytesPerSec = tf.nBlockAlign * fmt.nSamplesPerSec;
    tf.wBitsPerSample = fmt.wBitsPerSample;
    tf.dwAudioCsi = 0xFFFFFFFFu;
    tf.bNonInterleaved = 0;
    // The render callback must not wait, so if the list is being changed the transports miss this
    // one buffer.
    if (m_transportLock.TryLock() != 0) return 0;
    // Each transport gets the same memory, which the next callback may overwrite, so the data has
    // to be used or copied within the call.
    for (IQixAeAudioDataExternalTransport* t : m_transports) t->OnAudioData(out, static_cast<unsigned>(bytes), &tf, 0);
    m_transportLock.UnLock();
    return 0;
}

// EnableDump passes m_dumpHeader when it opens the file, so this has to run before that for the
// header to match the current format.
void CQixAeAudioPlayback::FillDumpHeader() {
    const QixWaveFormat fmt = m_format.Load();
    m_dumpHeader.format = fmt.wBitsPerSample == 32 ? "float32" : "short16";
    m_dumpHeader.channels = fmt.nChannels;
    m_dumpHeader.sampleRate = fmt.nSamplesPerSec;
    m_dumpHeader.bitsPerSample = fmt.wBitsPerSample;
    m_dumpHeader.callId = m_uCallId;
}

void CQixAeAudioPlayback::EnableDump(bool on) {
    if (!on) {
        // The exchange detaches the file first, so callbacks that start later find null and write
        // nothing.
        CUlmarinDataDumpFile* f = m_pDumpfile.exchange(nullptr);
        if (f != nullptr) {
            QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::EnableDump,m_pDumpfile:" << static_cast<const void*>(f));
            // A running callback may still hold the file: while rendering it
            // is closed after the next stop, when no callback runs.
            if (m_bStarted) {
                // There is one slot for a file waiting to be closed. If an earlier switch-off in
                // the same run already filled it, that older file is closed now to make room.
                CUlmarinDataDumpFile* older = m_pDumpClosePending.exchange(f);
                if (older != nullptr) CUlmarinDataDumpManager::CloseDataDumpFile(older);
            } else {
                CUlmarinDataDumpManager::CloseDataDumpFile(f);
            }
        }
    } else if (m_bStarted && m_pDumpfile.load() == nullptr) {
        static const char kName[] = "playback_to_system";
        CUlmarinDataDumpFile* f = nullptr;
        CUlmarinDataDumpManager::OpenDataDumpFile(reinterpret_cast<const unsigned char*>(kName), sizeof kName - 1,
                                                  &m_dumpHeader, &f);
        // Published after the open call returns, so a callback never sees a half-opened file. If
        // the pointer is still null, DumpRender skips writing and a later call can try again.
        m_pDumpfile.store(f);
        QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::EnableDump OpenDataDumpFile:" << kName << ",m_pDumpfile:"
                                                                                << static_cast<const void*>(f));
    }
    // Remembers the request even when no file was opened because playback is not running.
    m_bDumpEnabled = on;
}

}  // namespace ulmarin
