/*
 * The managed-desktop trees the host-services provider serves: /proj/#/
 * (one element per project file under management) and /hotfix/#/ (one per
 * hot-fix file), with the policy subtrees they share.
 *
 * Every routine follows the rules of tarnSchema.h: it declares at the
 * block's current path with the flags in force, declares nothing once ret
 * is negative, and on success returns with path, level and the entry
 * level's flags as it found them.
 *
 * Secrets (passwords, the exported configuration-protection key, the
 * lock-out password) are never readable by a subscribing peer: flags 0 in
 * values, 6 in request copies and command inputs, so that a client may
 * hand one in but never reads one back.  The value sources' cache keys are
 * the only policy keys a peer may set outside requests and commands.
 */
#ifndef QARSEN_TARNSCHEMA_PROJSCHEMA_H
#define QARSEN_TARNSCHEMA_PROJSCHEMA_H

#include "tarnschema/tarnSchema.h"

/* At "/": /proj/ and /hotfix/. */
void ProjSchema_DeclProj(_TarnDeclBlock *b);
void ProjSchema_DeclHotFix(_TarnDeclBlock *b);

/* A project's value, one managed VM and one package, each below its own node. */
void ProjSchema_DeclProjVal(_TarnDeclBlock *b);
void ProjSchema_DeclMvm(_TarnDeclBlock *b);
void ProjSchema_DeclPkg(_TarnDeclBlock *b);

/* A hot fix's state and its metadata, below their val/ nodes. */
void ProjSchema_DeclHotFixState(_TarnDeclBlock *b);
void ProjSchema_DeclHotFixMetaData(_TarnDeclBlock *b);

/* The application and managed-VM policies and their parts. */
void ProjSchema_DeclAppPolicy(_TarnDeclBlock *b);
void ProjSchema_DeclVmPolicy(_TarnDeclBlock *b);
void ProjSchema_DeclZoneDescription(_TarnDeclBlock *b);
void ProjSchema_DeclZoneRules(_TarnDeclBlock *b);
void ProjSchema_DeclGuestZone(_TarnDeclBlock *b);
void ProjSchema_DeclQuarantine(_TarnDeclBlock *b);

/*
 * The children of a one-of key that names where its value comes from
 * (explicit, script, http, ldap), for a string, integer or boolean value.
 */
void ProjSchema_DeclStringSource(_TarnDeclBlock *b);
void ProjSchema_DeclIntSource(_TarnDeclBlock *b);
void ProjSchema_DeclBoolSource(_TarnDeclBlock *b);

#endif
