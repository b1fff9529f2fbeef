# Host information texts: /proc meminfo, cpuinfo and net/dev, and uname's
# release, as the host tree's info/ and NIC list take them.
qarsen_fuzz(vmhsHostInfo)
