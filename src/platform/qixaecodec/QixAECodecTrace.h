#pragma once
// Trace lines of the codec library: same mask and sink as the engine, own
// module name. The line is built on the calling thread in a 1024-byte stack
// buffer, and only when the mask passes it.
#include "moru/MrTrace.h"

#define QIXAECODEC_TRACE(level, body)                                             \
    do {                                                                          \
        if (get_external_trace_mask() >= (level)) {                               \
            char qixc_buf_[1024];                                                 \
            CMrTextFormator qixc_f_(qixc_buf_, sizeof qixc_buf_);                 \
            qixc_f_ << body;                                                      \
            util_adapter_trace((level), "qixaecodec", qixc_buf_, qixc_f_.tell()); \
        }                                                                         \
    } while (0)
