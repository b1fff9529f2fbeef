/*
 * The host command pattern the host's operations share: a command on one
 * of the host's arrays, below the host path, whose error signal reaches the
 * caller's error slot through AdaptTarnError.  Private to cui.
 */
#ifndef QARSEN_CUI_HOSTCMDINT_H
#define QARSEN_CUI_HOSTCMDINT_H

#include <string>

#include "cui/cui.h"
#include "tarnLayout/rpcMgr.h"

namespace cui {
namespace hostcmd {

/* array: "util/<area>/cmd/##/" or "vms/cmd/##/"; throws tarn::Error. */
inline tarnLayout::rpc::Cmd
New(const std::string &hostPath, const char *array, const char *op)
{
   return GetRpcMgr()->NewCmd(hostPath + array, op);
}

/* Connects error and invokes; the RPC manager holds the command until it completes. */
inline void
Send(tarnLayout::rpc::Cmd c, const ErrorSlot &error)
{
   c->errorSignal.connect(AdaptTarnError(error));
   c->Invoke();
}

}  // namespace hostcmd
}  // namespace cui

#endif
