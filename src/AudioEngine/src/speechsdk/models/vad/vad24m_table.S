/* The large voice-activity network's trained table (vad24m.qxnw). */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/vad/vad_tables.h"

    QIX_EMBED_TABLE qix_vad24m_trained_table, QIX_VAD24M_TABLE_FILE, QIX_VAD24M_TABLE_FLOATS, qix_vad24m_descriptor

    .section .note.GNU-stack,"",@progbits
