# A listener's hand-over (IPC_PrepareToListen) and the accepted peer's version
# negotiation and first requests, over a socket pair the daemon passes.
qarsen_fuzz(ipcAccept)
