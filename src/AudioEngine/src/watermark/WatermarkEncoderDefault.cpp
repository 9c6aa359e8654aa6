#include "channel/WatermarkEncoderDefault.h"

#include "watermark/WatermarkChannelEncoder.h"

namespace ulmarin {

IWatermarkEncoder& DefaultWatermarkEncoder() {
    // Left alive on purpose: channels destroyed by static destructors may
    // still hand their handles back.
    static WatermarkChannelEncoder* encoder = new WatermarkChannelEncoder();
    return *encoder;
}

}  // namespace ulmarin
