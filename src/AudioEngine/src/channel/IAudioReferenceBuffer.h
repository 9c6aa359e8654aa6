#pragma once
// What the channels use of an echo reference frame buffer: the channel that
// is handed a sharing reference buffer starts it and stops it again.
//
// The echo reference frame buffer of the processing subsystem implements this
// face; until it lands the channels hold no buffer (null), and every call
// site treats null as "no reference".
//
// Threads: Start runs on the I/O thread inside a channel's ConfigProcessing,
// Stop on the control thread in the channel's Stop.
#include <cstdint>

namespace ulmarin {

class IAudioReferenceBuffer {
public:
    virtual ~IAudioReferenceBuffer() = default;
    // 0 when started; non-zero (with the buffer's own warning line) when it
    // was already running or cannot start.
    virtual uint32_t Start() = 0;
    virtual uint32_t Stop() = 0;
};

}  // namespace ulmarin
