# The screen state interface: the watched mks/ nodes, the state requests'
# ends, resolution-set jobs and reconnect commands, on the VM schema's tree
# and an older peer's free-text one.
qarsen_fuzz(mksInterface)
