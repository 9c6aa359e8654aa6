#pragma once
// The generation-2 in-house canceller's windowed 1024-point transforms: the
// echo cancellers' shared analysis/synthesis pair (dsp/echo/common/EchoFft.h)
// with the bin powers placed after the spectrum. With simd the real-input form
// runs (AAEC_wfft_1024_real: agrees with the complex form to float rounding).
//
// Threads: any thread; ip is the caller's 20-word work record (zeroed by its
// owner). No allocation (stack arrays of 2048 floats).
//
//   Vorn_Wfft_1024(ip, in1024, block, block + 1024, true, 512);
//   Vorn_Wifft_1024(ip, block, out1024, true);   // overlap-add at hop 480
namespace EchoCancellerOpt {

// in: 1024 samples; spectrum: 512 interleaved bins (1024 floats); power: re^2 +
// im^2 of the first nbins bins, nbins (1..512) raised to a multiple of 4.
void Vorn_Wfft_1024(int* ip, const float* in, float* spectrum, float* power, bool simd, int nbins);
// spectrum: 512 interleaved bins; out: 1024 windowed samples.
void Vorn_Wifft_1024(int* ip, const float* spectrum, float* out, bool simd);
// The simd inverse and one overlap-add hop of 480 in one pass: ola (1024
// floats) shifts by the hop and gains Vorn_Wifft_1024's output, dst480 gets
// its first 480 samples; the same values as the two steps one after the
// other. scratch: 1024 floats of the caller's.
void Vorn_WifftOverlapAdd_1024(const float* spectrum, float* scratch, float* ola, float* dst480);

}  // namespace EchoCancellerOpt

namespace EchoCanceller {
struct SubbandData;
// Generation 1: the same transforms with the planar block (512 real parts,
// 512 imaginary parts, 512 powers).
void Wfft_1024(int* ip, const float* in, SubbandData& block, bool simd);
void Wifft_1024(int* ip, const SubbandData& block, float* out, bool simd);
}  // namespace EchoCanceller
