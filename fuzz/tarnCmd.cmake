# Command-module commands (/db/info/cmd/): op, search path, filter, tuple paths.
qarsen_fuzz(tarnCmd)
