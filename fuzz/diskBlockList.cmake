# Block-list disks: the disk's name, the server's map through the default
# protocol, the extent's LUN runs, zeros and facts; network block device names.
qarsen_fuzz(diskBlockList)
