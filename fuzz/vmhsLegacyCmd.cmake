# Host commands over a version-4 VM with an undo point: the legacy deletion
# walk, undo-point snapshots and the configuration requests that take one.
qarsen_fuzz(vmhsLegacyCmd)
