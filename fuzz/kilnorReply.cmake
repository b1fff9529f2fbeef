# Replies read from a VM's control socket.
qarsen_fuzz(kilnorReply)
