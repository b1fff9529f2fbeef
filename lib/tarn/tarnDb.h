/*
 * Tarn databases: creation, schema, declaration chains, memory map, policy slot.
 * Included by tarn/tarn.h.
 */
#ifndef QARSEN_TARN_TARNDB_H
#define QARSEN_TARN_TARNDB_H

#include "tarn/tarn.h"

#endif
