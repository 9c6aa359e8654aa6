#pragma once
// A processor's view of one bus ring as of a hand-over: the blocks from
// front_ up to (not including) rear_. Copied by value.
//
// Read it with ForEach: each block is taken only while no producer writes it
// and only if it still holds the frame of this snapshot; a block the producer
// has already overwritten is skipped (the processor lagged: the frame is lost
// for it, the producer never waits). ForEach hands out the share at the start
// of the block payload; its array pointers point into the same block and are
// valid only during the call.
//
// Threads: any processor thread; many processors may read one ring at once.
//
//   arr.record.ForEach([&](const ulmarin::AudioDataShare& s) { ... });
#include <cstdint>

#include "channel/AudioDataBlock.h"
#include "channel/AudioDataShare.h"

namespace ulmarin {

struct AudioDataBlockAccessor {
    AudioDataBlock* const* blocks = nullptr;
    uint32_t max_block_num = 0;
    uint32_t front_ = 0;
    uint32_t rear_ = 0;
    uint64_t front_sequence = 0;  // frame number of the block at front_

    uint32_t Size() const {
        if (blocks == nullptr || max_block_num == 0) return 0;
        return (rear_ + max_block_num - front_) % max_block_num;
    }

    // Calls fn(const AudioDataShare&) for each block still readable, in
    // order; returns how many were read. skipped (optional): how many were
    // lost to the producer.
    template <class F>
    uint32_t ForEach(F&& fn, uint32_t* skipped = nullptr) const {
        uint32_t n = Size(), read = 0, lost = 0;
        for (uint32_t i = 0; i < n; ++i) {
            AudioDataBlock* b = blocks[(front_ + i) % max_block_num];
            if (b == nullptr || !b->TryBeginRead(front_sequence + i)) {
                ++lost;
                continue;
            }
            fn(*reinterpret_cast<const AudioDataShare*>(b->data));
            b->EndRead();
            ++read;
        }
        if (skipped != nullptr) *skipped = lost;
        return read;
    }

    // Calls fn(const AudioDataShare&) for the newest block only; false when
    // the snapshot is empty or that block was overwritten since.
    template <class F>
    bool ReadNewest(F&& fn) const {
        uint32_t n = Size();
        if (n == 0) return false;
        AudioDataBlock* b = blocks[(front_ + n - 1) % max_block_num];
        if (b == nullptr || !b->TryBeginRead(front_sequence + n - 1)) return false;
        fn(*reinterpret_cast<const AudioDataShare*>(b->data));
        b->EndRead();
        return true;
    }
};

// One accessor per ring.
struct AudioDataBlockAccessorArray {
    AudioDataBlockAccessor record;
    AudioDataBlockAccessor playback;
    AudioDataBlockAccessor audio_content;
    AudioDataBlockAccessor stream_adapter_up;
    AudioDataBlockAccessor stream_adapter_down;
    AudioDataBlockAccessor content_stream;
};

}  // namespace ulmarin
