// The portable ring kernels: element-wise, 1-D convolutions, transposed
// convolution (geometry in cnn_body_inl.h, arithmetic in cnn_portable_inl.h).
#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/kernels/cnn_portable_inl.h"

#define CNN_FORM CnnPortable
#define CNN_NAME(base) base
#include "speechcodec/kernels/cnn_ring_kernels_inl.h"
