/*
 * Tarn contexts: values, navigation, transactions, change callbacks, queries.
 * Included by tarn/tarn.h.
 */
#ifndef QARSEN_TARN_TARNCTX_H
#define QARSEN_TARN_TARNCTX_H

#include "tarn/tarn.h"

#endif
