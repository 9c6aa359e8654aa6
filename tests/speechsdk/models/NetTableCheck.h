#pragma once
// Identity check of a network's layer table against its state layout and
// weight manifest (header only; every network's tests call it on its table).
//
// CheckNetTable returns one line per broken identity, each starting with
// its kind:
//   operand      a layer names a region that does not exist (or lacks a
//                second input it needs)
//   input        the forward input's frames or frame size differ from what
//                the first reader derives
//   ring-length  a ring length derived from T, the offsets, the taps and
//                the dilation differs from the region's frames
//   frame-size   a frame size derived from bins and channels differs from
//                the region's frame
//   overflow     a writer writes more frames per call than its region holds
//   producer     a layer reads a region nothing has written earlier in the
//                pass
//   writers      a ring (kept from call to call) has more than one writer
//                that is not a channel-slice writer
//   unread       a region is written and never read (the last layer's
//                output, read by the tail, excepted)
//   scratch      a layer needs more scratch than the scratch region holds
//   state-size   the regions do not add up to the model's state size
//   weights-total / weights-align / weights-gap   the manifest's values do
//                not add up to the model's total, a block does not start on
//                a 32-byte boundary right after the previous one, or (given a
//                table) the bytes between blocks are not zero
//   split        the split point lies outside the layer list
//   shared       a use of a shared block (nn_region::shared) that breaks
//                its rules: a writer that keeps it as a ring, a reader whose
//                shape is not the one last written, a reader that would take
//                its position from a counter slot (another use's data may
//                lie there), a write over an output not yet read, or an
//                output never read
//
// Threads: test thread only.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "speechsdk/models/frame/nn_net.h"

namespace model_test {

struct NetExpect {
    int32_t state_size;     // bytes the model reports
    int32_t weight_values;  // floats in all blocks, padding excluded
};

inline std::vector<std::string> CheckNetTable(const nn_net& net, const NetExpect& expect,
                                              const float* table = nullptr) {
    std::vector<std::string> faults;
    auto fault = [&faults](const std::string& kind, int32_t layer, const std::string& what) {
        faults.push_back(kind + ": layer " + std::to_string(layer + 1) + ": " + what);
    };
    auto valid = [&net](int16_t r) { return r >= 0 && r < net.region_count; };
    const int32_t n = net.layer_count;
    if (net.split < 0 || net.split > n) faults.push_back("split: " + std::to_string(net.split));

    std::vector<int32_t> last_writer(static_cast<size_t>(net.region_count), -1);
    std::vector<int32_t> ring_writers(static_cast<size_t>(net.region_count), 0);
    std::vector<bool> read(static_cast<size_t>(net.region_count), false);
    // Per shared block: the shape last written and whether it is still unread.
    std::vector<int32_t> shared_len(static_cast<size_t>(net.region_count), 0);
    std::vector<int32_t> shared_frame(static_cast<size_t>(net.region_count), 0);
    std::vector<int32_t> pending(static_cast<size_t>(net.region_count), -1);
    auto capacity = [](const nn_region& r) { return r.frames * r.frame_floats; };

    auto check_input = [&](int32_t i, int16_t r, int32_t len, int32_t frame, const char* which) {
        if (r == kNnInput) {
            if (len != net.input_frames || frame != net.input_frame_floats)
                fault("input", i, std::string(which) + " derives " + std::to_string(len) + " x " +
                                      std::to_string(frame) + ", the input is " + std::to_string(net.input_frames) +
                                      " x " + std::to_string(net.input_frame_floats));
            return;
        }
        if (!valid(r)) return fault("operand", i, std::string(which) + " region " + std::to_string(r));
        const nn_region& reg = net.regions[r];
        read[static_cast<size_t>(r)] = true;
        if (reg.shared) {
            const size_t k = static_cast<size_t>(r);
            if (last_writer[k] < 0)
                return fault("producer", i, std::string(which) + " " + reg.name + " is read before anything writes it");
            if (len != shared_len[k] || frame != shared_frame[k])
                fault("shared", i, std::string(which) + " " + reg.name + " reads " + std::to_string(len) + " x " +
                                       std::to_string(frame) + ", layer " + std::to_string(last_writer[k] + 1) +
                                       " wrote " + std::to_string(shared_len[k]) + " x " +
                                       std::to_string(shared_frame[k]));
            // A reader that keeps more frames than it takes per call finds its
            // start through the counter slot after its view; only the slot at
            // the block's end is never written by another use.
            const nn_layer& l = net.layers[i];
            const int32_t taken = l.kernel == nn_kernel::kRingRead ? l.param : l.steps;
            if (len > taken && len * frame != capacity(reg))
                fault("shared", i, std::string(which) + " " + reg.name + " would be read through a counter slot" +
                                       " inside the block");
            pending[k] = -1;
            return;
        }
        if (reg.frames != len)
            fault("ring-length", i, std::string(which) + " " + reg.name + ": derived " + std::to_string(len) +
                                        ", region " + std::to_string(reg.frames));
        if (reg.frame_floats != frame)
            fault("frame-size", i, std::string(which) + " " + reg.name + ": derived " + std::to_string(frame) +
                                       ", region " + std::to_string(reg.frame_floats));
        if (last_writer[static_cast<size_t>(r)] < 0)
            fault("producer", i, std::string(which) + " " + reg.name + " is read before anything writes it");
    };

    for (int32_t i = 0; i < n; ++i) {
        const nn_layer& l = net.layers[i];
        const nn_geometry g = nn_kernel_row_of(l.kernel).geometry(l);
        check_input(i, l.in, g.in_len, g.in_frame, "input");
        if (g.in2_len > 0) check_input(i, l.in2, g.in2_len, g.in2_frame, "second input");
        if (g.scratch > 0 && !valid(net.scratch_region)) fault("scratch", i, "needs scratch, the net has none");
        if (valid(net.scratch_region) && g.scratch > 0) {
            const nn_region& s = net.regions[net.scratch_region];
            if (s.frames * s.frame_floats < g.scratch)
                fault("scratch", i, "needs " + std::to_string(g.scratch) + " floats, the region holds " +
                                        std::to_string(s.frames * s.frame_floats));
        }
        if (!valid(l.out)) {
            fault("operand", i, "output region " + std::to_string(l.out));
            continue;
        }
        const nn_region& reg = net.regions[l.out];
        if (reg.shared) {
            const size_t k = static_cast<size_t>(l.out);
            if (g.out_len * g.out_frame > capacity(reg))
                fault("overflow", i, "writes " + std::to_string(g.out_len * g.out_frame) + " floats into " + reg.name +
                                         " of " + std::to_string(capacity(reg)));
            if (g.out_len > l.steps)
                fault("shared", i, std::string("output ") + reg.name + " written as a ring of " +
                                       std::to_string(g.out_len) + " frames");
            if (pending[k] >= 0 && !g.shares_output)
                fault("shared", i, std::string("output ") + reg.name + " overwrites layer " +
                                       std::to_string(pending[k] + 1) + "'s output before it is read");
            // A channel-slice writer fills frames the last writer of the block wrote.
            if (g.shares_output && (last_writer[k] < 0 || shared_len[k] != g.out_len || shared_frame[k] != g.out_frame))
                fault("shared", i, std::string("output ") + reg.name + " fills a slice of frames the block no longer holds");
            shared_len[k] = g.out_len;
            shared_frame[k] = g.out_frame;
            pending[k] = i;
            last_writer[k] = i;
            continue;
        }
        if (reg.frames != g.out_len)
            fault("ring-length", i, std::string("output ") + reg.name + ": derived " + std::to_string(g.out_len) +
                                        ", region " + std::to_string(reg.frames));
        if (reg.frame_floats != g.out_frame)
            fault("frame-size", i, std::string("output ") + reg.name + ": derived " + std::to_string(g.out_frame) +
                                       ", region " + std::to_string(reg.frame_floats));
        if (l.steps > reg.frames)
            fault("overflow", i, "writes " + std::to_string(l.steps) + " frames into " + reg.name + " of " +
                                     std::to_string(reg.frames));
        if (reg.frames > l.steps && !g.shares_output) ++ring_writers[static_cast<size_t>(l.out)];
        last_writer[static_cast<size_t>(l.out)] = i;
    }
    if (valid(net.scratch_region)) read[static_cast<size_t>(net.scratch_region)] = true;
    if (n > 0 && valid(net.layers[n - 1].out)) read[static_cast<size_t>(net.layers[n - 1].out)] = true;
    for (int32_t r = 0; r < net.region_count; ++r) {
        const nn_region& reg = net.regions[r];
        const int32_t unread = pending[static_cast<size_t>(r)];
        if (reg.shared && unread >= 0 && unread != n - 1)
            faults.push_back(std::string("shared: ") + reg.name + ": layer " + std::to_string(unread + 1) +
                             "'s output is never read");
        if (ring_writers[static_cast<size_t>(r)] > 1)
            faults.push_back(std::string("writers: ring ") + reg.name + " has " +
                             std::to_string(ring_writers[static_cast<size_t>(r)]) + " writers");
        if (last_writer[static_cast<size_t>(r)] >= 0 && !read[static_cast<size_t>(r)])
            faults.push_back(std::string("unread: ") + reg.name);
    }

    nn_plan plan;
    nn_plan_build(net, &plan);
    for (int32_t r = 0; r < net.region_count; ++r) {
        if (plan.region_offsets[static_cast<size_t>(r)] % 8 != 0 ||
            plan.region_offsets[static_cast<size_t>(r)] + nn_region_floats(net.regions[r]) > plan.state_floats)
            faults.push_back(std::string("state-size: region ") + net.regions[r].name + " lies outside the state");
    }
    if (plan.state_floats * 4 != expect.state_size)
        faults.push_back("state-size: regions add up to " + std::to_string(plan.state_floats * 4) + " bytes, the model reports " +
                         std::to_string(expect.state_size));

    int32_t values = 0;
    int32_t end = 0;
    for (const nn_block& b : plan.blocks) {
        values += b.floats;
        if (b.offset % 8 != 0 || b.offset != (end + 7) / 8 * 8)
            faults.push_back("weights-align: block of layer " + std::to_string(b.layer + 1) + " at float " +
                             std::to_string(b.offset));
        if (table != nullptr) {
            for (int32_t k = end; k < b.offset; ++k)
                if (table[k] != 0.0f || std::signbit(table[k]))
                    faults.push_back("weights-gap: float " + std::to_string(k) + " before the block of layer " +
                                     std::to_string(b.layer + 1) + " is not zero");
        }
        end = b.offset + b.floats;
    }
    if (table != nullptr) {
        for (int32_t k = end; k < plan.weight_floats; ++k)
            if (table[k] != 0.0f || std::signbit(table[k]))
                faults.push_back("weights-gap: float " + std::to_string(k) + " after the last block is not zero");
    }
    if (values != expect.weight_values)
        faults.push_back("weights-total: blocks hold " + std::to_string(values) + " values, the model has " +
                         std::to_string(expect.weight_values));
    return faults;
}

// Whether some fault of the given kind was reported.
inline bool HasFault(const std::vector<std::string>& faults, const std::string& kind) {
    for (const std::string& f : faults)
        if (f.compare(0, kind.size() + 1, kind + ":") == 0) return true;
    return false;
}

}  // namespace model_test
