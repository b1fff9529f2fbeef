# Snapshot records: the descriptor's snapshot tree, disks, clone and
# recently-used lists with the configuration's values, and their writer.
qarsen_fuzz(snapshotConfig)
