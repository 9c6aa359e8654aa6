// Shared parts of the codec's handles.
#include "speechcodec/api/codec_handle.h"

#include "speechcodec/pipeline/codec_pipeline.h"

codec_pipeline* codec_handle_pipeline_create(uint32_t rate, uint32_t flags) {
    if (!codec_handle_rate_supported(rate)) return nullptr;
    return codec_pipeline_create(rate, 160, 0, 1, codec_handle_pipeline_flags(flags));
}
