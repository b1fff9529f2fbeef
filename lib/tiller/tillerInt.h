/*
 * Helpers shared by the server and VM handles' start-up, private to the
 * module.
 */
#ifndef QARSEN_TILLER_TILLERINT_H
#define QARSEN_TILLER_TILLERINT_H

#include <stddef.h>

#include "ipc/ipc.h"

/* Says farewell and disconnects the peer if it is still there. */
void TillerLeave(IPCThread *peer);

/*
 * The initial exchange and the "tiller-temp" interface negotiation with a
 * new peer.  TRUE when agreed; otherwise *lost tells a peer that went away,
 * or detail holds the mismatch text (the interface-mismatch sentence ends
 * with interfaceEnd).
 */
Bool TillerNegotiate(IPCThread *peer, Bool *lost, char *detail, size_t size,
                     const char *interfaceEnd);

/*
 * Declares the server daemon's peer on fd, a socket already connected to
 * it, and negotiates the interface: what a connect does with the socket
 * the authentication daemon hands over.  FALSE with the handle's error set.
 */
typedef struct TillerServer TillerServer;
Bool TillerServerStart(TillerServer *s, int fd);

#endif
