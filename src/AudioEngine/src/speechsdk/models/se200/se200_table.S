/* The 200-size denoiser's trained table (se200.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/se200/se200_tables.h"

    QIX_EMBED_TABLE qix_se200_trained_table, QIX_SE200_TABLE_FILE, QIX_SE200_TABLE_FLOATS, qix_se200_descriptor

    .section .note.GNU-stack,"",@progbits
