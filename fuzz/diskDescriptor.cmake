# Text descriptors: lines, extent lines, database, keys, and the extents they open.
qarsen_fuzz(diskDescriptor)
