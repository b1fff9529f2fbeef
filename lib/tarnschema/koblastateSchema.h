/*
 * The host's virtual-network state: koblaState/ below a /host2/#/ element,
 * one state value (networks, default network, services, interfaces) with a
 * request pair, each interface's connect state with a pair of its own.
 * Rules as in tarnSchema.h; the entry level's flags are left alone.
 */
#ifndef QARSEN_TARNSCHEMA_KOBLASTATESCHEMA_H
#define QARSEN_TARNSCHEMA_KOBLASTATESCHEMA_H

#include "tarnschema/tarnSchema.h"

/* At /host2/#/: koblaState/ with supported/, val/ and its request pair. */
void KoblaStateSchema_Decl(_TarnDeclBlock *b);
/* At koblaState/val/: kobla/, defaultVNet/, services/; then nic/. */
void KoblaStateSchema_DeclNetworks(_TarnDeclBlock *b);
void KoblaStateSchema_DeclNics(_TarnDeclBlock *b);

#endif
