# The "#!" line of a configuration file the SELinux launch executes.
qarsen_fuzz(vmhsLaunchLine)
