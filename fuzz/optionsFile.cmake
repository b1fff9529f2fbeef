# The options file (ReadOptionsFile's reading and SplitOptionsLine) and the
# command line it stands for.
qarsen_fuzz(optionsFile)
qarsen_gtk_target(fuzz_optionsFile)
