/*
 * Moves audio between a device's interleaved float buffers and the sample format, layout and rate
 * of each unit's client. For output, PullOutputUnit calls the client's render callback, converts
 * the result and mixes it into the device buffer; for input, ConvertInput adapts the rate and
 * RenderInput copies frames out while a RenderScope is open. The scopes keep their state per
 * thread, so they affect only calls made on the thread that opened them. Resampler state in the
 * unit carries leftover frames from one cycle to the next.
 */
#include "coreaudio/SimUnitRender.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qixsim {
namespace detail {
namespace {
// What RenderInput may read at the moment. Outside a RenderScope unit is null, which makes
// RenderInput refuse the call.
struct RenderContext {
    QixAudioUnitInstance* unit = nullptr;
    const float* input = nullptr;
    UInt32 channels = 0;
    UInt32 frames = 0;
};
thread_local RenderContext t_render;
thread_local int t_cycleDepth = 0;
thread_local std::vector<QixAudioUnitInstance*> t_deferred;

bool IsFloat(const AudioStreamBasicDescription& f) { return (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0; }
bool IsNonInterleaved(const AudioStreamBasicDescription& f) {
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

void StoreSample(void* base, size_t index, float v, bool isFloat) {
    if (isFloat) static_cast<float*>(base)[index] = v;
    else static_cast<int16_t*>(base)[index] = FloatToPcm16(v);
}
float LoadSample(const void* base, size_t index, bool isFloat) {
    if (isFloat) return static_cast<const float*>(base)[index];
    // Dividing by 32768 maps -32768 to exactly -1.0, while 32767 stays just below 1.0.
    return float(static_cast<const int16_t*>(base)[index]) / 32768.0f;
}
}  // namespace

CycleScope::CycleScope() { ++t_cycleDepth; }

// Units are deleted only when the outermost scope on this thread ends, so a unit disposed of in a
// callback outlives the code that is still using it.
CycleScope::~CycleScope() {
    if (--t_cycleDepth > 0) return;
    for (auto* u : t_deferred) delete u;
    t_deferred.clear();
}

bool InCycle() { return t_cycleDepth > 0; }

// True means the unit now belongs to the deferred list and the caller must not delete it; false
// means that no cycle runs on this thread and the caller keeps ownership.
bool DeferDelete(QixAudioUnitInstance* unit) {
    if (t_cycleDepth == 0) return false;
    t_deferred.push_back(unit);
    return true;
}

bool ValidClientFormat(const AudioStreamBasicDescription& f) {
    if (f.mFormatID != kAudioFormatLinearPCM || f.mChannelsPerFrame == 0 || f.mChannelsPerFrame > 64) return false;
    // Written as a negated comparison so that a NaN rate is rejected too.
    if (!(f.mSampleRate > 0) || f.mFramesPerPacket != 1) return false;
    if (f.mFormatFlags & kAudioFormatFlagIsBigEndian) return false;
    const UInt32 bytes = IsFloat(f) ? 4u : 2u;
    if (IsFloat(f) ? f.mBitsPerChannel != 32 : (f.mBitsPerChannel != 16 || !(f.mFormatFlags & kAudioFormatFlagIsSignedInteger)))
        return false;
    // In a non-interleaved format a frame counts one channel only: stereo float has 4 bytes per
    // frame, whereas interleaved stereo 16-bit has 2 * 2 = 4.
    const UInt32 frameBytes = IsNonInterleaved(f) ? bytes : bytes * f.mChannelsPerFrame;
    return f.mBytesPerFrame == frameBytes && f.mBytesPerPacket == frameBytes;
}

AudioStreamBasicDescription DefaultClientFormat(Float64 rate, UInt32 channels) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels ? channels : 1;
    f.mBitsPerChannel = 32;
    return f;
}

RenderScope::RenderScope(QixAudioUnitInstance* unit, const float* input, UInt32 channels, UInt32 frames) {
    t_render = {unit, input, channels, frames};
}
// Clears the context instead of restoring an earlier one, so scopes on one thread must not be
// nested.
RenderScope::~RenderScope() { t_render = {}; }

// Works only for the unit whose RenderScope is open on the calling thread. There is no read
// position: each call copies from the first frame, so a second call in the same scope gets the
// same audio again.
OSStatus RenderInput(QixAudioUnitInstance* unit, UInt32 frames, AudioBufferList* ioData) {
    if (!unit || unit != t_render.unit) return kAudioUnitErr_CannotDoInCurrentContext;
    if (!ioData || frames == 0 || frames > t_render.frames) return kAudio_ParamError;
    const AudioStreamBasicDescription& f = unit->inputClient;
    const bool isFloat = IsFloat(f), nonInt = IsNonInterleaved(f);
    const UInt32 ch = f.mChannelsPerFrame, bytes = isFloat ? 4 : 2;
    const UInt32 buffers = nonInt ? ch : 1, perBuffer = nonInt ? 1 : ch;
    if (ioData->mNumberBuffers < buffers) return kAudio_ParamError;
    // All buffers are checked before the first write, so a parameter error leaves the caller's
    // list untouched.
    for (UInt32 b = 0; b < buffers; ++b) {
        const AudioBuffer& buf = ioData->mBuffers[b];
        if (!buf.mData || buf.mDataByteSize < frames * bytes * perBuffer) return kAudio_ParamError;
    }
    for (UInt32 b = 0; b < buffers; ++b) {
        AudioBuffer& buf = ioData->mBuffers[b];
        for (UInt32 i = 0; i < frames; ++i)
            for (UInt32 k = 0; k < perBuffer; ++k) {
                UInt32 c = nonInt ? b : k;
                // Client channels beyond those of the input are filled with silence; surplus input
                // channels are ignored.
                float v = c < t_render.channels ? t_render.input[size_t(i) * t_render.channels + c] : 0.0f;
                StoreSample(buf.mData, size_t(i) * perBuffer + k, v, isFloat);
            }
        buf.mNumberChannels = perBuffer;
        buf.mDataByteSize = frames * bytes * perBuffer;
    }
    return noErr;
}

namespace {
// A rate that is zero, negative or NaN counts as equal, which bypasses conversion and keeps such a
// value out of the step divisions.
bool SameRate(Float64 client, Float64 device) { return !(client > 0) || !(device > 0) || client == device; }

// Calls the render callback for frames client frames and appends them, as
// interleaved float of the client's channels, to out. False when the
// callback failed or reported silence (zeros are appended then).
bool Pull(QixAudioUnitInstance* unit, const AudioTimeStamp& ts, UInt32 frames, std::vector<float>& out) {
    const AudioStreamBasicDescription& f = unit->outputClient;
    const bool isFloat = IsFloat(f), nonInt = IsNonInterleaved(f);
    const UInt32 ch = f.mChannelsPerFrame, bytes = isFloat ? 4 : 2;
    const UInt32 buffers = nonInt ? ch : 1, perBuffer = nonInt ? 1 : ch;
    const size_t bufBytes = size_t(frames) * bytes * perBuffer;
    unit->listStorage.resize(QixAudioBufferListSize(buffers));
    // Zeroed for each call, so whatever the callback does not write is heard as silence.
    unit->dataStorage.assign(bufBytes * buffers, 0);
    auto* list = reinterpret_cast<AudioBufferList*>(unit->listStorage.data());
    list->mNumberBuffers = buffers;
    for (UInt32 b = 0; b < buffers; ++b)
        list->mBuffers[b] = {perBuffer, UInt32(bufBytes), unit->dataStorage.data() + b * bufBytes};
    AudioUnitRenderActionFlags flags = 0;
    OSStatus st;
    {
        ClientCallMark client;
        st = unit->renderCallback.inputProc(unit->renderCallback.inputProcRefCon, &flags, &ts, 0, frames, list);
    }
    const size_t base = out.size();
    // Grown before the status check so that the zeros are in place on failure as well, and out
    // gains the requested frames either way.
    out.resize(base + size_t(frames) * ch, 0.0f);
    if (st != noErr || (flags & kAudioUnitRenderAction_OutputIsSilence)) return false;
    // The callback may have changed the list, so buffer count, pointers and sizes are read back
    // from it, with the count capped at what was offered.
    const UInt32 n = list->mNumberBuffers < buffers ? list->mNumberBuffers : buffers;
    for (UInt32 b = 0; b < n; ++b) {
        const AudioBuffer& buf = list->mBuffers[b];
        if (!buf.mData) continue;
        // A short (or zero) byte count leaves the rest silent.
        UInt32 valid = buf.mDataByteSize / (bytes * perBuffer);
        if (valid > frames) valid = frames;
        for (UInt32 i = 0; i < valid; ++i)
            for (UInt32 k = 0; k < perBuffer; ++k) {
                UInt32 c = nonInt ? b : k;
                out[base + size_t(i) * ch + c] = LoadSample(buf.mData, size_t(i) * perBuffer + k, isFloat);
            }
    }
    return true;
}

// Linear interpolation of frames out of rs.fifo, step source frames per
// output frame, until count frames are made or the fifo runs short.
UInt32 Interpolate(QixAudioUnitInstance::Resampler& rs, UInt32 channels, double step, UInt32 count) {
    rs.out.clear();
    const size_t have = channels ? rs.fifo.size() / channels : 0;
    UInt32 made = 0;
    while (made < count) {
        size_t i = size_t(rs.pos);
        // Each output frame needs both source neighbours, i and i + 1.
        if (i + 1 >= have) break;
        double frac = rs.pos - double(i);
        for (UInt32 c = 0; c < channels; ++c) {
            float a = rs.fifo[i * channels + c], b = rs.fifo[(i + 1) * channels + c];
            rs.out.push_back(float(a + frac * (b - a)));
        }
        rs.pos += step;
        ++made;
    }
    // At least the last source frame is kept as left neighbour for the next cycle. With 4 frames,
    // pos 0.5 and step 2, two frames are made and pos reaches 4.5; 3 frames are dropped, leaving
    // one frame and pos 1.5, which lies beyond the fifo until more frames arrive.
    size_t drop = std::min(size_t(rs.pos), have ? have - 1 : 0);
    rs.fifo.erase(rs.fifo.begin(), rs.fifo.begin() + long(drop * channels));
    rs.pos -= double(drop);
    return made;
}
}  // namespace

void PullOutputUnit(QixAudioUnitInstance* unit, const AudioTimeStamp& ts, UInt32 frames, float* deviceOut,
                    UInt32 deviceChannels, Float64 deviceRate) {
    const UInt32 ch = unit->outputClient.mChannelsPerFrame;
    const Float64 clientRate = unit->outputClient.mSampleRate;
    auto& rs = unit->outputRs;
    const float* data;
    if (SameRate(clientRate, deviceRate)) {
        rs.out.clear();
        if (!Pull(unit, ts, frames, rs.out)) return;
        data = rs.out.data();
    } else {
        // Client frames per device frame; pull what the interpolation needs.
        const double step = clientRate / deviceRate;
        const size_t have = rs.fifo.size() / ch;
        const double last = rs.pos + step * (frames - 1);
        // The last read position needs its own frame and the one after it. For a 44100 client on a
        // 48000 device with 512 frames, step is 0.91875; from pos 0 the last position is 469.48,
        // so 471 frames are needed. One stays behind with pos 0.4, so the next cycle pulls 470.
        const size_t need = size_t(last) + 2;
        // The result is ignored on purpose: on failure zeros were appended, and the fifo may still
        // hold audible frames from before.
        if (need > have) Pull(unit, ts, UInt32(need - have), rs.fifo);
        if (Interpolate(rs, ch, step, frames) < frames) rs.out.resize(size_t(frames) * ch, 0.0f);
        data = rs.out.data();
    }
    // Adds to the buffer so that several units mix. Channels pair up by index, so a mono client
    // reaches only the first device channel.
    for (UInt32 i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < ch && c < deviceChannels; ++c)
            deviceOut[size_t(i) * deviceChannels + c] += data[size_t(i) * ch + c];
}

// Points data at the converted frames, which stay valid until the unit's next conversion, and
// returns their count. That count varies: 512 frames from 48000 to 16000 (step 3) give 171 frames
// in the first cycle and 170 in the second.
UInt32 ConvertInput(QixAudioUnitInstance* unit, const float*& data, UInt32 channels, UInt32 frames,
                    Float64 deviceRate) {
    const Float64 clientRate = unit->inputClient.mSampleRate;
    if (SameRate(clientRate, deviceRate)) return frames;
    auto& rs = unit->inputRs;
    rs.fifo.insert(rs.fifo.end(), data, data + size_t(frames) * channels);
    // UINT32_MAX sets no practical limit, so everything the fifo can supply is converted.
    UInt32 made = Interpolate(rs, channels, deviceRate / clientRate, UINT32_MAX);
    data = rs.out.data();
    return made;
}

}  // namespace detail
}  // namespace qixsim
