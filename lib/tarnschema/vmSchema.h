/*
 * Tarn trees of the host services and of virtual machines: the access tree
 * and VM array of the host services' database, and the subtrees of one VM
 * (process state, configuration, screen, device activity, guest
 * information, snapshots, run-as user) that console, host services and VM
 * process exchange.  Databases connected to each other declare the same
 * trees, so the rules of tarnSchema.h apply to every routine here.
 *
 * On success each routine returns with the block's path and level as it
 * found them; VmSchema_DeclRyx leaves flags[level] = 1, the others leave
 * the flags of the entry level alone.
 */
#ifndef QARSEN_TARNSCHEMA_VMSCHEMA_H
#define QARSEN_TARNSCHEMA_VMSCHEMA_H

#include "tarnschema/tarnSchema.h"

/* access/ and then vm/ at the block's path (the host services' root). */
void VmSchema_DeclVMHS(_TarnDeclBlock *b);

/* Below a VM element's ryx/ node. */
void VmSchema_DeclRyx(_TarnDeclBlock *b);
/* Below a VM element's mks/ node. */
void VmSchema_DeclMks(_TarnDeclBlock *b);
/* Below a VM element's led/ and guest/ nodes. */
void VmSchema_DeclLed(_TarnDeclBlock *b);
void VmSchema_DeclGuest(_TarnDeclBlock *b);
/* A whole VM configuration, below the node that is to hold it. */
void VmSchema_DeclCfg(_TarnDeclBlock *b);
/* The configuration file's raw key/value list, below the holding node. */
void VmSchema_DeclRawCfg(_TarnDeclBlock *b);
/* Below a snapshot/ node (of the VM element and of ryx/). */
void VmSchema_DeclSnapshot(_TarnDeclBlock *b);
/* Below a VM element's user/ node. */
void VmSchema_DeclUser(_TarnDeclBlock *b);

#endif
