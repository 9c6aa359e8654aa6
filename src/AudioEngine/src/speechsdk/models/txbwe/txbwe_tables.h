/* Manifest of the transmit bandwidth extension's embedded weight files
 * (txbwe_net2.qxnw: the spectral network; bwecls_tx.qxnw: the frame
 * classifier's transmit instance), read by txbwe_net2.cpp, bwecls.cpp and
 * txbwe_table.S: plain defines, so the assembler reads them too. */
#ifndef QIX_SPEECHSDK_TXBWE_TABLES_H
#define QIX_SPEECHSDK_TXBWE_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Floats of each plan's table (the blocks with their alignment gaps). */
#define QIX_TXBWE_NET2_TABLE_FLOATS 123890
#define QIX_BWECLS_TX_TABLE_FLOATS 95968

/* 1: both trained tables are the networks' default weights (they passed
 * the acceptance rule in README.md); 0: the constructions. */
#define QIX_TXBWE_TRAINED_IS_DEFAULT 1

#endif
