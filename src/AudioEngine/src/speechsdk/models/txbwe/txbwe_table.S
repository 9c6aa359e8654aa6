/* The transmit bandwidth extension's trained tables (txbwe_net2.qxnw,
 * bwecls_tx.qxnw); both slots point at the model's one descriptor. */
#include "speechsdk/models/frame/nn_embed_table.inc"
#include "speechsdk/models/txbwe/txbwe_tables.h"

    QIX_EMBED_TABLE qix_txbwe_net2_trained_table, QIX_TXBWE_NET2_TABLE_FILE, QIX_TXBWE_NET2_TABLE_FLOATS, qix_txbwe_descriptor
    QIX_EMBED_TABLE qix_bwecls_tx_trained_table, QIX_BWECLS_TX_TABLE_FILE, QIX_BWECLS_TX_TABLE_FLOATS, qix_txbwe_descriptor

    .section .note.GNU-stack,"",@progbits
