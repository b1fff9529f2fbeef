/*
 * The host-services provider's start-up declaration as the schema tests and
 * benchmarks need it: the user tree, application data and hosts, the VM
 * tree, and the VM tree again below /appdata/Qarsen/vmhs/, the project
 * trees left out (as with start option 4).
 */
#ifndef QARSEN_TARNSCHEMA_TESTS_PROVIDERDECL_H
#define QARSEN_TARNSCHEMA_TESTS_PROVIDERDECL_H

#include "tarnschema/declTableInt.h"

/*
 * Declares into db through the installed declaration calls.  Returns the
 * block's ret (the first failure stops the sequence) and leaves the level
 * it ended at in *level.
 */
TarnRet SchemaDeclareProvider(TarnDb *db, int *level);

#endif
