# Replies on a VM's control socket: the power side's hooks, guest request
# completions and their body readers, power-off, suspend and reset replies.
qarsen_fuzz(kilnorVMReply)
