/*
 * Adds a mark to audio as a chip sequence shaped by the audio's own masking threshold. For each 10
 * ms period, channel 0 first adopts a waiting mark and turns the next 160 chips into four
 * overlapping spectra; each channel then scales those spectra by its own threshold and adds the
 * result to its delayed audio. The spectral work is done at 48 kHz, so 16 kHz audio is raised by
 * three and brought back. Marks reach the audio thread through one atomic pointer, and replaced
 * tables return through a lock-free list that the control thread frees.
 */
#include "watermark/WmEncoder.h"

#include <cmath>
#include <cstring>
#include <new>

namespace wm {

Encoder* Encoder::Create(int mode, int rate, int channels, const uint8_t* org, int orgBits) {
    if ((rate != 16000 && rate != 48000) || channels < 1 || orgBits < 0 || orgBits > 128) return nullptr;
    if (orgBits > 0 && org == nullptr) return nullptr;
    Encoder* e = new (std::nothrow) Encoder();
    if (e == nullptr) return nullptr;
    e->areas_ = new (std::nothrow) ChannelArea[static_cast<size_t>(channels)];
    if (e->areas_ == nullptr) {
        delete e;
        return nullptr;
    }
    std::memset(e->areas_, 0, sizeof(ChannelArea) * static_cast<size_t>(channels));
    e->mode_ = mode;
    e->rate_ = rate;
    e->channels_ = channels;
    e->seed_ = UpdateOrgIdParams(e->orgIdBits_, org, orgBits);
    return e;
}

void Encoder::Destroy(Encoder* e) { delete e; }

Encoder::~Encoder() {
    FreeRetired();
    delete pending_.exchange(nullptr);
    delete active_;
    delete[] areas_;
}

void Encoder::FreeRetired() {
    // Taking the whole list in one exchange leaves the audio thread free to push onto an empty one
    // meanwhile.
    MarkTables* m = retired_.exchange(nullptr, std::memory_order_acquire);
    while (m != nullptr) {
        MarkTables* next = m->nextRetired;
        delete m;
        m = next;
    }
}

int Encoder::SetId(const uint8_t* id, uint32_t bits, uint32_t extra) {
    if (bits > 30) return -3;
    if (bits > 0 && id == nullptr) return -3;
    std::lock_guard<std::mutex> lock(setMutex_);
    FreeRetired();
    MarkTables* m = new (std::nothrow) MarkTables;
    if (m == nullptr) return -4;
    idBits_ = bits;
    std::memset(idBytes_, 0, sizeof(idBytes_));
    std::memcpy(idBytes_, id, (bits + 7) / 8);
    extra_ = extra;
    BuildPayload(orgIdBits_, idBytes_, static_cast<int>(bits), extra, m->payload);
    SyncAndSymbols(seed_, m->sync, m->codes);
    m->nextRetired = nullptr;
    latest_ = m;
    // A mark the render thread never picked up is still ours to free.
    delete pending_.exchange(m, std::memory_order_acq_rel);
    return 0;
}

void Encoder::SetLevel(float level) {
    if (std::isnan(level)) level = 1.0f;
    level = level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level);
    level_.store(level, std::memory_order_relaxed);
}

void Encoder::AdoptPendingMark() {
    MarkTables* m = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (m == nullptr) return;
    MarkTables* old = active_;
    active_ = m;
    if (old == nullptr) return;
    // Lock-free push; the control thread frees it on its next SetId or at
    // destruction.
    MarkTables* head = retired_.load(std::memory_order_relaxed);
    // The link is set before the push; a failed exchange reloads head, so the link is then set
    // again. Release order lets FreeRetired read it.
    do {
        old->nextRetired = head;
    } while (!retired_.compare_exchange_weak(head, old, std::memory_order_release, std::memory_order_relaxed));
}

void Encoder::Process(uint32_t channel, const float* in, float* out) {
    const int n = FrameLength();
    if (channel >= static_cast<uint32_t>(channels_)) {
        if (out != in) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    // The spectra made here are shared by all channels, so channel 0 has to come first in each
    // period; otherwise the others reuse those of the last period.
    if (channel == 0) {
        AdoptPendingMark();
        NextChipFrame();
    }
    EmbedFrame(areas_[channel], in, out);
}

void Encoder::NextChipFrame() {
    const float* h = InterpolationFilter();
    const uint32_t* sync = active_ ? active_->sync : nullptr;
    const uint32_t* codes = active_ ? active_->codes : nullptr;
    const uint32_t* symbols = active_ ? active_->payload.symbols : nullptr;
    uint32_t words[5];
    for (int w = 0; w < 5; ++w) {
        words[w] = SequenceWord(sync, codes, symbols, position_);
        // The position runs on without a mark and across a change of mark; it wraps to 0 after
        // kCycleWords words.
        position_ = position_ + 1 == static_cast<uint32_t>(kCycleWords) ? 0 : position_ + 1;
    }
    for (int c = 0; c < 160; ++c) {
        // Chips leave each word from the top bit: chip 33 is bit 30 of words[1].
        const uint32_t bit = (words[c >> 5] >> (31 - (c & 31))) & 1u;
        const int newest = chipIndex_;
        chipRing_[newest] = chipRing_[newest + 43] = bit ? 1.0f : -1.0f;
        chipIndex_ = newest == 42 ? 0 : newest + 1;
        // g[m] = ring[newest + 43 - m]: contiguous thanks to the copy.
        const float* g = chipRing_ + newest + 43;
        for (int p = 0; p < 3; ++p) {
            float acc = 0.f;
            for (int m = 0; m < 43; ++m) acc += g[-m] * h[3 * m + p];
            chipBuffer_[360 + 3 * c + p] = 0.0001f * acc;
        }
    }
    // Four 480-sample windows, 120 apart, need 840 samples: 360 kept from the last period and the
    // 480 just made.
    for (int j = 0; j < 4; ++j) Analysis480(chipBuffer_ + 120 * j, chipSpectra_[j], work_);
    std::memmove(chipBuffer_, chipBuffer_ + 480, sizeof(float) * 360);
}

void Encoder::EmbedFrame(ChannelArea& ch, const float* in, float* out) {
    float* a = ch.audio;
    float* W = ch.watermark;
    const float* h = InterpolationFilter();
    std::memmove(a, a + 480, sizeof(float) * 360);
    // On both paths the input is fully taken in before out is written, which allows them to be the
    // same buffer.
    if (rate_ == 48000) {
        std::memcpy(a + 360, in, sizeof(float) * 480);
    } else {
        for (int c = 0; c < 160; ++c) {
            const int newest = ch.interpIndex;
            ch.interpRing[newest] = ch.interpRing[newest + 43] = in[c];
            ch.interpIndex = newest == 42 ? 0 : newest + 1;
            const float* g = ch.interpRing + newest + 43;
            for (int p = 0; p < 3; ++p) {
                float acc = 0.f;
                for (int m = 0; m < 43; ++m) acc += g[-m] * h[3 * m + p];
                a[360 + 3 * c + p] = acc;
            }
        }
    }
    for (int j = 0; j < 4; ++j) {
        Analysis480(a + 120 * j, spectrum_, work_);
        MaskingThreshold(spectrum_, masking_, theta_);
        const Complex* C = chipSpectra_[j];
        for (int k = 0; k < kBins; ++k) {
            float g = theta_[k] * gainScale_;
            if (g < gainFloor_)
                g = gainFloor_;
            else if (g > gainCeiling_)
                g = gainCeiling_;
            // The threshold has already been taken from the audio spectrum, so that can now be
            // overwritten: what is synthesised is the watermark alone, with the phase of the
            // chips.
            spectrum_[k].re = static_cast<float>(static_cast<double>(g) * (0.5 * static_cast<double>(C[k].re)));
            spectrum_[k].im = static_cast<float>(static_cast<double>(g) * (0.5 * static_cast<double>(C[k].im)));
        }
        Synthesis480(spectrum_, W + 120 * j, work_);
    }
    const float level = level_.load(std::memory_order_relaxed);
    if (rate_ == 48000) {
        // The buffer a starts with 360 older samples, so the output lags the input by 360.
        for (int i = 0; i < 480; ++i) out[i] = level * W[i] + a[i];
    } else {
        float* x = ch.decimator + 128;
        for (int i = 0; i < 480; ++i) x[i] = level * W[i] + a[i];
        for (int i = 0; i < 160; ++i) {
            float acc = 0.f;
            // At i = 0 the filter reaches back into the 128 samples kept from the last frame.
            for (int n = 0; n < kFilterTaps; ++n) acc += h[n] * x[3 * i - n];
            out[i] = acc * 0.33333334f;
        }
        std::memmove(ch.decimator, ch.decimator + 480, sizeof(float) * 128);
    }
    // The unfinished 360 samples move to the front, and the rest is cleared for the next frame's
    // blocks.
    std::memmove(W, W + 480, sizeof(float) * 360);
    std::memset(W + 360, 0, sizeof(float) * 480);
}

}  // namespace wm
