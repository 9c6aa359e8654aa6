/* The upper-band denoiser's trained table (se50hf.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/se50hf/se50hf_tables.h"

    QIX_EMBED_TABLE qix_se50hf_trained_table, QIX_SE50HF_TABLE_FILE, QIX_SE50HF_TABLE_FLOATS, qix_se50hf_descriptor

    .section .note.GNU-stack,"",@progbits
