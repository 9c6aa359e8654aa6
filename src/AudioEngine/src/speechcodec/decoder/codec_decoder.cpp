// The decoder model record: creation once the weights are loaded, the
// forward with its level rules, reset and destroy.
#include "speechcodec/decoder/codec_decoder.h"

#include <cstdlib>
#include <cstring>

#include "speechcodec/kernels/cnn_packed.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/vq/codec_vq.h"

// Turns one frame's indices into 320 embedding values and runs the decoder network over them,
// inside a record that carries its buffers, packed weights and entry points. Creation picks the
// portable or the AVX2 form once and stores it in the function pointers. Both forms share one
// forward, which fills the embedding, calls the network runner and counts the warm-up down. Packed
// codebooks and skip plans are tied to the weight generation noted at creation; once that has
// moved on, the forward uses the live codebooks and the plain packed kernels. A failure after the
// record exists ends in destroy.
const char kCodecDecoderDescriptor[] = "Decoder_rel24p3_fused.json : DEC_rel24p3 : ver=5";
const char kCodecVqdDescriptor[] = "VQ_decompression_rel24p3_fused.json : VQD_rel24p3 : ver=5";

// Decoded when no index arrived (level 0 or below).
const float kCodecDefaultEmbedding[kCodecEmbeddingDim] = {
    3.9015012f, 1.4565253f, 1.864034f, 2.0232434f, 2.619944f, -3.632899f, -1.6863209f, 3.303667f,
    3.4562087f, 0.6235066f, -2.3094962f, 0.037254274f, 1.9610317f, 1.0263098f, -1.4297973f, 2.9638395f,
    3.2600315f, -1.1104176f, 0.58219635f, -1.517967f, -2.7315214f, 3.4922047f, 2.3957455f, -0.94996434f,
    1.2401812f, 2.971749f, -0.8046803f, 4.7690387f, 1.7242749f, -2.5328262f, 1.5827458f, -2.8112214f,
    2.0113122f, 1.6546395f, 0.39546418f, 1.2844468f, 1.362395f, -0.78777707f, 1.028296f, 3.7883093f,
    -2.0489035f, -1.3628771f, 1.6877578f, -1.3693055f, -1.500043f, 2.9881825f, 0.7499508f, -1.4020768f,
    -0.90561086f, -1.3202081f, 2.3465059f, 2.4976125f, -0.60651743f, -1.1757444f, 1.4903028f, 0.38082364f,
    3.6334379f, 2.3487453f, 1.5170884f, 0.88947994f, -0.4426107f, 0.96111065f, 1.948449f, 1.4617646f,
    0.24980152f, 0.94776326f, 3.0892282f, 0.5043127f, -3.6101642f, 2.6855013f, 3.494672f, -1.3024166f,
    0.23641166f, 0.3097834f, -0.6745603f, -1.1064283f, 1.7185265f, -0.88440555f, 1.3486798f, 1.4866271f,
    1.21803f, 3.2985454f, 2.882863f, -3.6679423f, 1.1793935f, 1.2570996f, 0.47843587f, 1.6029476f,
    -1.2358793f, -1.8624519f, 0.6238937f, -0.3468205f, 0.20207204f, -2.2022767f, -1.6245825f, 2.8148208f,
    0.55658937f, 1.8365331f, 3.741022f, -0.31185895f, 2.0981147f, 0.34576458f, 0.9065743f, -0.7620459f,
    0.16431391f, 1.695539f, 1.0941254f, 2.539413f, 0.5793632f, 1.6674184f, 2.2757313f, -0.23458195f,
    1.805688f, -0.48267508f, -0.48420325f, 1.6236702f, 1.3358018f, 0.54669905f, 1.2682663f, 0.66029984f,
    -0.7966335f, 1.3711537f, 2.1725051f, 2.313279f, 1.9082206f, -1.8549321f, 3.0050857f, 1.2163392f,
    1.6766131f, 2.998396f, -0.47752407f, 1.3212163f, 0.37822342f, 1.5845568f, 1.2598512f, -0.39286795f,
    -0.56709635f, -0.37784982f, 1.0842369f, 4.7313156f, 0.49439615f, 0.39647275f, 1.4240545f, -3.1584518f,
    2.2907057f, 1.507658f, 0.09759417f, 2.0204773f, 1.5572273f, 2.2802882f, -2.5923939f, 0.8576049f,
    1.0669842f, 1.368515f, 2.271563f, -0.14120488f, 0.8759778f, -1.6423328f, 0.28532764f, 0.5467806f,
    1.3864771f, -1.2516042f, 2.3704526f, 0.2710651f, -0.5224232f, 2.4526882f, 2.2260518f, 0.75715375f,
    2.0523212f, -0.6798226f, -0.22456096f, -4.8803f, 2.613458f, -0.15725632f, 5.10709f, 1.5138638f,
    0.079461545f, 1.5277597f, -0.03055629f, 0.9935438f, -0.61845875f, -0.660351f, 1.4784002f, 1.1637249f,
    0.35090646f, 1.6139838f, 0.18927243f, 0.8182065f, 1.4877056f, 1.6510547f, 2.4681826f, 2.0836976f,
    2.5265784f, -0.18165949f, 0.58626026f, 2.1065388f, -1.4829043f, 0.96833324f, 1.2462634f, 0.85487556f,
    0.19202591f, -0.75590616f, 1.4090239f, 2.3625884f, 2.492013f, 1.9081877f, -0.85731536f, -2.314944f,
    2.1385183f, 0.8345359f, 1.7578982f, -0.17259845f, 1.9854428f, 2.9136078f, 3.258238f, -1.3598286f,
    2.351249f, -2.4378996f, -3.3309271f, 0.58672833f, 2.2309642f, 0.10834141f, 3.1174772f, 0.24839813f,
    1.1342007f, 1.8848972f, -1.23938f, -1.1630013f, 0.851118f, 0.85315317f, 3.2527876f, 1.7044767f,
    0.16477898f, 2.0379581f, -0.9354201f, -1.2681723f, 1.8989139f, 4.3609233f, -0.78147036f, 0.008984516f,
    1.6945845f, 0.37523648f, 1.8927426f, -4.106209f, -1.0736194f, 3.272338f, -0.78407854f, 2.8431602f,
    1.0477252f, -1.1984028f, 3.2455769f, 0.09177365f, 1.954556f, 1.9250898f, 1.8130016f, -0.16161376f,
    0.6486875f, 2.750637f, -2.3089697f, -1.4104328f, 0.73057044f, -1.3016423f, 3.5501416f, -0.48320764f,
    -3.4785125f, 1.19927f, 0.8920796f, 0.7214643f, 1.1164049f, 3.1694853f, 1.2472652f, 3.010814f,
    -0.20936167f, 1.8343104f, 2.9309523f, 0.48648775f, -1.8359001f, -0.5947689f, 2.755862f, -1.5847408f,
    0.49849835f, -0.73103786f, 2.0219173f, -0.79233974f, 2.7077594f, -0.4769423f, 1.2934093f, -1.1076415f,
    1.360774f, -2.6242177f, 1.8175253f, 1.8838784f, 0.101365656f, 0.782114f, 1.0924388f, 2.834389f,
    1.0210739f, 1.4327843f, 0.23302558f, -0.9046369f, 0.21804878f, 1.4563051f, 0.012896241f, 1.872075f,
    2.2484357f, 3.1142395f, -0.08417577f, 1.9150423f, 0.30574176f, 1.5604527f, -0.72038406f, 2.0328724f,
    3.939443f, 1.6999764f, 2.1136422f, 0.8096562f, 1.6471808f, 2.070897f, -1.2368757f, 0.14843984f,
};

namespace {

// Both decompression forms share this signature, so the forward can take either as an argument;
// the last pointer is the record's vqd_state.
typedef void (*vqd_fn)(float*, const float*, void*);

// The packed codebooks (cnn_pack_weights as 320 x 1024) keep a codeword's
// eight-dimension blocks 32 KB apart. After the encoder's search they come
// from memory, so ask for all 240 lines of the frame's codewords at once and
// let the misses overlap, in place of one stage's loads after another.
void prefetch_codewords(const float* const* packed, const float* index) {
    // Counted in floats: 1024 codewords of 8 values make 8192 floats, the 32 KB step from one
    // block of a codeword to its next. Codeword 5 starts at float 40 and goes on at 8232, then
    // 16424.
    constexpr int64_t kBlock = int64_t(kCodecCodewords) * 8;
    for (int32_t s = 0; s < kCodecStages; ++s) {
        const float v = index[s];
        // The negated comparison would count NaN as absent too. Stage 0 is not skipped: without a
        // valid index it asks for codeword 0.
        if (!(v >= 0.0f) && s > 0) continue;  // absent stage
        // Clamped before the conversion to an integer, so the address stays inside the book: 7
        // gives 7, while 1023 and 5000 both give 1023.
        const int32_t i = !(v >= 0.0f) ? 0 : v >= float(kCodecCodewords - 1) ? kCodecCodewords - 1 : int32_t(v);
        const float* c = packed[s] + int64_t(i) * 8;
        // Each codeword has 320 / 8 = 40 blocks, so six present stages make the 240 lines. A
        // prefetch is only a hint; no result depends on it.
        for (int32_t b = 0; b < kCodecEmbeddingDim / 8; ++b) __builtin_prefetch(c + b * kBlock);
    }
}

// The kernel set and the decompression function have to be of the same form, because k.avx2 alone
// decides whether packed data may be used.
uint32_t forward_with(const cnn_kernel_set& k, vqd_fn vqd, codec_decoder_model* m, const int16_t* indices,
                      float* out, int32_t level) {
    // Levels above 6 act as 6. The indices are read only in this branch and only up to the level,
    // so level 0 works with a null pointer. Level 2 gives index = {i0, i1, -1, -1, -1, -1}.
    if (level >= 1) {
        const int32_t n = level < kCodecStages ? level : kCodecStages;
        for (int32_t s = 0; s < kCodecStages; ++s) m->index[s] = s < n ? float(indices[s]) : -1.0f;
        // Another generation than the noted one means the weight buffer may have changed since
        // packing, so the codebooks are then read from the buffer itself.
        if (k.avx2 && m->vqd_packed && codec_weights_generation() == m->vqd_generation) {
            prefetch_codewords(m->vqd_at, m->index);
            codec_vqd_forward_packed(m->embedding, m->index, m->vqd_at);
        } else vqd(m->embedding, m->index, m->vqd_state);
    } else {
        // Copies exactly 320 floats; the 321st element, the ring counter, keeps its 0. The network
        // still runs below, so its history advances on frames without indices as well.
        std::memcpy(m->embedding, kCodecDefaultEmbedding, sizeof kCodecDefaultEmbedding);
    }
    // The packed weights only with the twins: the portable forward stays the
    // portable form whichever record it is given.
    // The output layer's plan holds the weights' values at creation: only
    // while they keep them (the other plans are of the packed copies).
    const bool skip = k.avx2 && m->packed && codec_weights_generation() == m->vqd_generation;
    // A changed generation drops every skip plan, not just the output layer's. The packed weights
    // stay in use, so those layers go on with the values they had at creation.
    codec_decoder_net_run(k, out, m->embedding, m->net_state, k.avx2 && m->packed ? m->packed_at : nullptr,
                          skip ? m->skip_at : nullptr);
    // Returned, not acted on: the output is not muted during the warm-up.
    if (m->warmup > 0) --m->warmup;
    // Read after the decrement: the first forward after creation or reset returns 23, the 24th
    // returns 0, and 0 repeats from then on.
    return m->warmup;
}

}  // namespace

uint32_t codec_decoder_forward(codec_decoder_model* m, const int16_t* indices, float* out, int32_t level) {
    return forward_with(cnn_kernels_portable, codec_vqd_forward, m, indices, out, level);
}

// Needs a CPU with AVX2 and FMA, as nothing is tested here; creation binds it only when the chosen
// kernel set reports avx2.
uint32_t codec_decoder_forward_avx2(codec_decoder_model* m, const int16_t* indices, float* out, int32_t level) {
    return forward_with(cnn_kernels_avx2, codec_vqd_forward_avx2, m, indices, out, level);
}

// Builds in steps on a zeroed record, so whatever has not been reached is still null when destroy
// cleans up after a failure. The caller owns the result.
codec_decoder_model* codec_decoder_create(int32_t flags) {
    if (!codec_vqd_weights_loaded() || !codec_decoder_weights_loaded()) return nullptr;
    auto* m = static_cast<codec_decoder_model*>(std::calloc(1, sizeof(codec_decoder_model)));
    if (!m) return nullptr;
    // The flag can only take AVX2 away; with it clear, cnn_kernels_for still decides. The bound
    // forward and the packing below both follow this one answer, so they cannot disagree.
    const bool avx2 = cnn_kernels_for((flags & kCodecDecoderCreatePortable) == 0).avx2;
    m->net_descriptor = kCodecDecoderDescriptor;
    m->vqd_descriptor = kCodecVqdDescriptor;
    m->forward = avx2 ? codec_decoder_forward_avx2 : codec_decoder_forward;
    m->destroy = codec_decoder_destroy;
    m->reset = codec_decoder_reset;
    m->warmup = kCodecDecoderWarmup;
    // Both sizes are in bytes and stay in the record because reset clears exactly that much.
    m->net_state_size = codec_decoder_net_state_size();
    m->vqd_state_size = uint32_t(codec_vqd_state_size());
    m->net_state = static_cast<float*>(std::calloc(1, m->net_state_size));
    // A zero-sized block still has to count as allocated.
    m->vqd_state = static_cast<float*>(std::calloc(1, m->vqd_state_size > 0 ? m->vqd_state_size : 1));
    if (!m->net_state || !m->vqd_state) {
        codec_decoder_destroy(m);
        return nullptr;
    }
    if (avx2) {
        // The weights as they are now, packed once (shared with the records
        // packed from the same bytes): a later forced reload reaches these
        // layers only through a new record.
        cnn_pack_call calls[kCodecDecoderCalls];
        // Rows that are not packable get null weights but keep their place, so packed_at is
        // indexed by table row. A row is described as Cout by K * Cin: call 6 gives 92 by 460.
        for (int32_t i = 0; i < kCodecDecoderCalls; ++i) {
            const codec_decoder_call& c = kCodecDecoderCallTable[i];
            const bool pack = codec_decoder_call_packable(c);
            calls[i] = {pack ? reinterpret_cast<const float*>(codec_decoder_weights + c.w_off) : nullptr, c.Cout,
                        c.K * c.Cin};
        }
        m->packed = cnn_packed_acquire(calls, kCodecDecoderCalls, m->packed_at);
        // One number guards two things in the forward: the codebooks packed further down and the
        // use of the skip plans.
        m->vqd_generation = codec_weights_generation();
        // Mostly zero weights (the built speech model's) skip their zero
        // vectors; a layer without a plan keeps the packed kernel.
        for (int32_t i = 0; m->packed && i < kCodecDecoderCalls; ++i) {
            const codec_decoder_call& c = kCodecDecoderCallTable[i];
            // The last argument is true for call 1 alone, where 17 - 16 leaves one input frame;
            // call 12 has 19 - 14 = 5. The output convolution has no packed row, so its plan is
            // made from the weight buffer.
            if (m->packed_at[i])
                m->skip_at[i] = cnn_skip_plan_acquire(m->packed_at[i], c.Cout, c.K, c.Cin,
                                                      c.op == kOpTconv && c.T - c.in_off == 1);
            else if (c.op == kOpConv && c.Cout == 1)
                m->skip_at[i] = cnn_skip_plan_acquire_one(
                    reinterpret_cast<const float*>(codec_decoder_weights + c.w_off), c.K, c.Cin);
        }
        cnn_pack_call books[kCodecVqStages];
        codec_vqd_pack_calls(books);
        m->vqd_packed = cnn_packed_acquire(books, kCodecVqStages, m->vqd_at);
        // Both sets are required: if either is missing the whole record is refused, with no fall
        // back to the portable form.
        if (!m->packed || !m->vqd_packed) {
            codec_decoder_destroy(m);
            return nullptr;
        }
    }
    return m;
}

// Also the clean-up path of creation, so it meets records with only some fields set. The record
// goes last because the other pointers are read from it.
void codec_decoder_destroy(codec_decoder_model* m) {
    if (!m) return;
    std::free(m->net_state);
    std::free(m->vqd_state);
    for (const cnn_skip_plan* p : m->skip_at) cnn_skip_plan_release(p);
    // Other records may share these sets, hence a release and not a free.
    cnn_packed_release(m->packed);
    cnn_packed_release(m->vqd_packed);
    std::free(m);
}

// Starts a new stream without allocating. The index and embedding need no clearing, as the next
// forward writes them before they are read. The noted generation stays too, so a record made
// before a weight reload is still behind it after a reset.
void codec_decoder_reset(codec_decoder_model* m) {
    if (!m) return;
    std::memset(m->net_state, 0, m->net_state_size);
    if (m->vqd_state_size > 0) std::memset(m->vqd_state, 0, m->vqd_state_size);
    m->warmup = kCodecDecoderWarmup;
}

// The header sizes packed_at with a plain 46, since kCodecDecoderCalls is declared after the
// record; this ties the two together. skip_at repeats the number and has to be changed along with
// it.
static_assert(sizeof(((codec_decoder_model*)nullptr)->packed_at) / sizeof(float*) == kCodecDecoderCalls,
              "one packed entry per call");
