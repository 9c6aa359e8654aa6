/* The 100-size denoiser's trained table (se100.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/se100/se100_tables.h"

    QIX_EMBED_TABLE qix_se100_trained_table, QIX_SE100_TABLE_FILE, QIX_SE100_TABLE_FLOATS, qix_se100_descriptor

    .section .note.GNU-stack,"",@progbits
