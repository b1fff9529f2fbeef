# Undo-point records: the disk list and modes, redo-log lookup, working
# directory, status and the numbered undo points of a configuration.
qarsen_fuzz(undopoint)
