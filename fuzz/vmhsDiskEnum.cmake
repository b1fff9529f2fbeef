# The host files of a VM's configuration: devices, disk chains and extents.
qarsen_fuzz(vmhsDiskEnum)
