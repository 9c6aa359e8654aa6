#include "channel/UnLockBigBuffer.h"

#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "channel/AudioModuleStateBase.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "processing/AudioStreamAdapter.h"

namespace ulmarin {

namespace {

constexpr uint32_t kCountMask = 0x3FFFFFFFu;  // low 30 bits of a dumped count

// Appends one array behind the share; null when it does not fit or there is
// no source.
struct Packer {
    uint8_t* payload;
    uint32_t size;
    uint32_t used;

    // Reserves bytes; returns where they start, or null when they do not fit.
    uint8_t* Reserve(uint64_t bytes) {
        if (bytes == 0 || bytes > size - used) return nullptr;
        uint8_t* at = payload + used;
        used += static_cast<uint32_t>(bytes);
        return at;
    }
};

float* CopyArray(Packer& p, const float* src, uint64_t floats) {
    if (src == nullptr) return nullptr;
    uint8_t* at = p.Reserve(floats * sizeof(float));
    if (at == nullptr) return nullptr;
    std::memcpy(at, src, floats * sizeof(float));
    return reinterpret_cast<float*>(at);
}

// A stage's output array, copied when the stage is dumped; otherwise the copy
// carries no array and no dump mark.
void CopyDumpedOutput(Packer& p, const float* src, uint32_t srcSamples, uint8_t& dumpEnable, float*& out,
                      uint32_t& outSamples) {
    const uint32_t count = srcSamples & kCountMask;
    if (dumpEnable && count != 0) {
        out = CopyArray(p, src, count);
        if (out == nullptr) outSamples = 0;
    } else {
        out = nullptr;
        outSamples = 0;
        dumpEnable = 0;
    }
}

}  // namespace

// An adapter's input area holds at most its input capacity; one call's output
// stays inside its output and further areas.
const uint32_t kAudioBusResampleInputFloats = AudioStreamAdapter::kInputCapacity;
const uint32_t kAudioBusResampleOutputFloats =
    AudioStreamAdapter::kOutputCapacity + AudioStreamAdapter::kFurtherCapacity;

namespace {
uint64_t BlockBytes(const AudioDataShare& s, uint64_t resampleFloats) {
    uint64_t n = sizeof(AudioDataShare);
    n += 4ull * ((s.dagc_property.output_samples & kCountMask) + s.aec_property.near_samples +
                 s.aec_property.last_samples + (s.mixer_property.output_samples & kCountMask) +
                 s.quality_model_property.out_samples);
    n += 8ull * (static_cast<uint64_t>(s.aec_property.far_samples) + s.aec_property.out_samples);
    n += 4ull * resampleFloats;
    return n;
}
uint32_t Limit32(uint64_t n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }
}  // namespace

uint32_t AudioBusBlockSize(const AudioDataShare& s) {
    const AudioResampleProperty& r = s.resample_property;
    return Limit32(BlockBytes(s, static_cast<uint64_t>(r.input_samples) + r.output_samples));
}

uint32_t AudioBusStreamAdapterBlockSize(const AudioDataShare& s) {
    const AudioResampleProperty& r = s.resample_property;
    const uint64_t in = r.input_samples > kAudioBusResampleInputFloats ? r.input_samples : kAudioBusResampleInputFloats;
    const uint64_t out =
        r.output_samples > kAudioBusResampleOutputFloats ? r.output_samples : kAudioBusResampleOutputFloats;
    return Limit32(BlockBytes(s, in + out));
}

void PackShareIntoBlock(const AudioDataShare& src, uint8_t* payload, uint32_t size) {
    if (size < sizeof(AudioDataShare)) return;
    std::memcpy(payload, &src, sizeof src);
    AudioDataShare& c = *reinterpret_cast<AudioDataShare*>(payload);
    Packer p{payload, size, static_cast<uint32_t>(sizeof(AudioDataShare))};

    // Buffers of the producer's own thread mean nothing to a processor.
    c.time_domain.record_data = nullptr;
    c.time_domain.out_data = nullptr;

    // Never carried.
    c.sa_property.near_data = nullptr;
    c.sa_property.near_samples = 0;
    c.sa_property.processed_data = nullptr;
    c.sa_property.processed_samples = 0;
    c.sa_property.dump_enable = 0;
    c.aagc_property.input_buffer = nullptr;

    // Digital AGC: the output only, when dumped.
    c.dagc_property.input_buffer = nullptr;
    c.dagc_property.input_samples = 0;
    CopyDumpedOutput(p, src.dagc_property.output_buffer, src.dagc_property.output_samples,
                     c.dagc_property.dump_enable, c.dagc_property.output_buffer, c.dagc_property.output_samples);

    // Echo canceller: near, far pairs, both outputs, last.
    const AudioAECProperty& a = src.aec_property;
    AudioAECProperty& ca = c.aec_property;
    uint64_t aecBytes = 4ull * (static_cast<uint64_t>(a.near_samples) + a.last_samples) +
                        8ull * (static_cast<uint64_t>(a.out_samples) + a.far_samples);
    if (a.dump_enable && aecBytes != 0) {
        ca.near_data = CopyArray(p, a.near_data, a.near_samples);
        ca.far_data = CopyArray(p, a.far_data, 2ull * a.far_samples);
        ca.out_data = CopyArray(p, a.out_data, a.out_samples);
        ca.linear_out_data = CopyArray(p, a.linear_out_data, a.out_samples);
        ca.last_data = CopyArray(p, a.last_data, a.last_samples);
        if (ca.near_data == nullptr) ca.near_samples = 0;
        if (ca.far_data == nullptr) ca.far_samples = 0;
        if (ca.out_data == nullptr && ca.linear_out_data == nullptr) ca.out_samples = 0;
        if (ca.last_data == nullptr) ca.last_samples = 0;
    } else {
        ca.near_data = ca.far_data = ca.out_data = ca.linear_out_data = ca.last_data = nullptr;
        ca.near_samples = ca.far_samples = ca.out_samples = ca.last_samples = 0;
        ca.dump_enable = 0;
    }
    if (aecBytes != 0) {
        c.time_domain.far_data = ca.far_data;
        c.time_domain.record_samples = ca.far_samples;
        c.time_domain.record_rate = src.resample_property.input_rate;
    } else {
        c.time_domain.far_data = nullptr;
    }

    // Mixer: the output only, when dumped.
    c.mixer_property.inputs = nullptr;
    CopyDumpedOutput(p, src.mixer_property.output, src.mixer_property.output_samples, c.mixer_property.dump_enable,
                     c.mixer_property.output, c.mixer_property.output_samples);

    // Quality model: its array while it is enabled.
    const AudioQualityModelProperty& q = src.quality_model_property;
    if (q.enable && q.out_samples != 0) {
        c.quality_model_property.out_data = CopyArray(p, q.out_data, q.out_samples);
        if (c.quality_model_property.out_data == nullptr) c.quality_model_property.out_samples = 0;
    } else {
        c.quality_model_property.out_data = nullptr;
        c.quality_model_property.out_samples = 0;
    }

    // Resampler input and output (the stream adapters' stages), when dumped.
    const AudioResampleProperty& r = src.resample_property;
    AudioResampleProperty& cr = c.resample_property;
    if (r.dump_enable && (r.input_samples != 0 || r.output_samples != 0)) {
        cr.input_data = r.input_samples != 0 ? CopyArray(p, r.input_data, r.input_samples) : nullptr;
        cr.output_data = r.output_samples != 0 ? CopyArray(p, r.output_data, r.output_samples) : nullptr;
        if (cr.input_data == nullptr) cr.input_samples = 0;
        if (cr.output_data == nullptr) cr.output_samples = 0;
    } else {
        cr.input_data = cr.output_data = nullptr;
        cr.input_samples = cr.output_samples = 0;
        cr.dump_enable = 0;
    }
}

UnLockBigBuffer::UnLockBigBuffer(uint32_t n)
    : m_capacity(n < kUnLockBigBufferMaxBlocks ? n : kUnLockBigBufferMaxBlocks), m_status(kAudioModuleStateUnInited) {}

UnLockBigBuffer::~UnLockBigBuffer() {
    if (Status() == kAudioModuleStateInited) UnInit();
}

uint32_t UnLockBigBuffer::Initialize(uint32_t blockSize) {
    if (Status() != kAudioModuleStateUnInited) return TAV_E_WRONG_STATE;
    m_blockSize = blockSize;
    if (m_capacity != 0) {
        for (uint32_t i = 0; i < m_capacity; ++i) {
            try {
                m_blocks[i] = new AudioDataBlock(blockSize);
            } catch (const std::exception& e) {
                QIXAE_TRACE(0, "UnLockBigBuffer::Initialize() Failed to allocate memory! Exception[" << e.what() << "]"
                                                                                              << ", block_size="
                                                                                              << blockSize);
                for (uint32_t j = 0; j < i; ++j) {
                    delete m_blocks[j];
                    m_blocks[j] = nullptr;
                }
                m_frontSeq.store(0);
                m_rearSeq.store(0);
                return TAV_E_AUDIO_FAIL;
            }
        }
    }
    m_frontSeq.store(0);
    m_rearSeq.store(0);
    m_status.store(kAudioModuleStateInited, std::memory_order_seq_cst);
    return 0;
}

uint32_t UnLockBigBuffer::UnInit() {
    if (Status() != kAudioModuleStateInited) return TAV_E_WRONG_STATE;
    m_status.store(kAudioModuleStateUnInited, std::memory_order_seq_cst);
    // A write that saw status 2 before the store finishes its copy first.
    while (m_writers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    for (uint32_t i = 0; i < kUnLockBigBufferMaxBlocks; ++i) {
        delete m_blocks[i];
        m_blocks[i] = nullptr;
    }
    m_frontSeq.store(0);
    m_rearSeq.store(0);
    return 0;
}

void UnLockBigBuffer::Write(const AudioDataShare& share) {
    if (m_capacity == 0) {
        // Rate-limited: a misconfigured ring would otherwise trace every frame.
        uint32_t n = m_zeroCapacityWrites.fetch_add(1, std::memory_order_relaxed);
        if (n < 5 || n % 1000 == 0) {
            QIXAE_TRACE(0, "UnLockBigBuffer::Write(), capacity is 0, status = " << GetModuleStateText(Status()));
        }
        return;
    }
    m_writers.fetch_add(1, std::memory_order_seq_cst);
    if (m_status.load(std::memory_order_seq_cst) == kAudioModuleStateInited) {
        uint64_t seq = m_rearSeq.load(std::memory_order_relaxed);
        AudioDataBlock* b = m_blocks[seq % m_capacity];
        if (b->TryBeginWrite()) {
            PackShareIntoBlock(share, b->data, b->size);
            b->CheckCookie();
            b->EndWrite(seq);
        } else {
            // A processor is reading this block: this frame is lost, the next
            // one goes to the next block (the old content keeps its own
            // sequence, so no reader takes it for this frame).
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        m_rearSeq.store(seq + 1, std::memory_order_release);
    }
    m_writers.fetch_sub(1, std::memory_order_seq_cst);
}

AudioDataBlockAccessor UnLockBigBuffer::Snapshot() const {
    AudioDataBlockAccessor a;
    if (Status() != kAudioModuleStateInited) return a;
    a.blocks = m_blocks;
    a.max_block_num = m_capacity;
    if (m_capacity == 0) return a;
    uint64_t rear = m_rearSeq.load(std::memory_order_acquire);
    uint64_t front = m_frontSeq.load(std::memory_order_acquire);
    if (rear - front > m_capacity - 1) front = rear - (m_capacity - 1);  // the oldest were overwritten
    a.front_ = static_cast<uint32_t>(front % m_capacity);
    a.rear_ = static_cast<uint32_t>(rear % m_capacity);
    a.front_sequence = front;
    return a;
}

void UnLockBigBuffer::Flush(const AudioDataBlockAccessor& taken) {
    if (Status() != kAudioModuleStateInited || taken.blocks == nullptr) return;
    m_frontSeq.store(taken.front_sequence + taken.Size(), std::memory_order_release);
}

uint32_t UnLockBigBuffer::Front() const {
    return m_capacity ? static_cast<uint32_t>(m_frontSeq.load() % m_capacity) : 0;
}
uint32_t UnLockBigBuffer::Rear() const {
    return m_capacity ? static_cast<uint32_t>(m_rearSeq.load() % m_capacity) : 0;
}

}  // namespace ulmarin
