# Older-format sparse disks: member headers, the descriptor built from them, I/O, checker.
qarsen_fuzz(diskLegacy)
