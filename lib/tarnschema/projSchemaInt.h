/*
 * What the project and policy declaration files share: their table runner,
 * which after a table also hides the secrets in the request copies that
 * the table's state pairs made (a pair's copy is writable throughout, so a
 * secret copied into it would be readable again), and the lookup of the
 * table behind a routine, through which the runner finds those secrets.
 */
#ifndef QARSEN_TARNSCHEMA_PROJSCHEMAINT_H
#define QARSEN_TARNSCHEMA_PROJSCHEMAINT_H

#include "tarnschema/declTableInt.h"

void ProjSchemaRunTable(_TarnDeclBlock *b, const DeclTable &table);

/* A routine and the table it runs (a value source's before its value kind is filled in). */
struct ProjSchemaRoutine {
   DeclRoutine fn;
   const DeclTable *table;
};

extern const ProjSchemaRoutine kProjSchemaPolicyRoutines[];
extern const size_t kProjSchemaPolicyRoutineCount;

#endif
