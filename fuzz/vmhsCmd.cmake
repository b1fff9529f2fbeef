# Host commands: the entry, its dispatch and the handlers of the util and
# settings arrays, with fuzzed inputs under in/.
qarsen_fuzz(vmhsCmd)
