# The favourites and VM list files as built into entries and items (VmListMgrLoad).
qarsen_fuzz(vmListLoad)
