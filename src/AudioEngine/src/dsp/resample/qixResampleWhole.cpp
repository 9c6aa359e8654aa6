/*
 * Runs a padded copy of the input through one resampler block by block and joins the results.
 * Samples a call leaves unconsumed stay in pending and go in front of the next block, so the
 * filter sees one unbroken stream.
 */
#include "dsp/resample/qixResampleWhole.h"

#include <algorithm>

#include "dsp/resample/qixResample.h"

namespace qix {

std::vector<float> ResampleWhole(const std::vector<float>& in, uint32_t inRate, uint32_t outRate) {
    if (inRate == outRate || in.empty() || inRate == 0 || outRate == 0) return in;
    CqixResample rs(static_cast<int>(inRate), static_cast<int>(outRate));
    const double ratio = static_cast<double>(outRate) / inRate;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(static_cast<double>(in.size()) * ratio) + 1024);
    // Blocks of 10 ms; the resampler keeps the unconsumed tail in front of
    // the next block. The end is padded with two blocks of silence.
    const size_t block = std::max<size_t>(inRate / 100, CqixResample::kMinInput);
    std::vector<float> pending;
    std::vector<float> chunk;
    std::vector<float> source(in);
    // Output 0 is centred on in[0], so only the end needs padding: the last outputs read about 24
    // samples past it.
    source.resize(in.size() + 2 * block, 0.0f);
    size_t pos = 0;
    while (pos < source.size()) {
        const size_t take = std::min(block, source.size() - pos);
        pending.insert(pending.end(), source.begin() + static_cast<long>(pos), source.begin() + static_cast<long>(pos + take));
        pos += take;
        if (pending.size() < static_cast<size_t>(CqixResample::kMinInput)) continue;
        unsigned int left = static_cast<unsigned int>(pending.size());
        const int want = static_cast<int>(static_cast<double>(pending.size()) * ratio);
        chunk.resize(static_cast<size_t>(want) + 256 + 1);  // the call's capacity rule
        const int got = rs.resample2(pending.data(), &left, chunk.data(), want, 256);
        if (got > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        // left counts the unconsumed samples at the end of pending; all before them are now in the
        // resampler's history or spent.
        pending.erase(pending.begin(), pending.end() - static_cast<long>(left));
    }
    // Cuts off the output made from padding: 1000 samples from 44100 to 48000 give 1088.
    out.resize(static_cast<size_t>(static_cast<double>(in.size()) * ratio));
    return out;
}

}  // namespace qix
