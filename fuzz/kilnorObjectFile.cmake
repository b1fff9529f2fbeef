# Kilnor object files: the loader's node factory, the header, group and
# value readers, and the writer that saves them again.
qarsen_fuzz(kilnorObjectFile)
