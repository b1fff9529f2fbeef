# The socket transport's message framing (IPCSocketRead) over a socket pair.
qarsen_fuzz(ipcFraming)
