# Messages read from a remote proxy's VM connection.
qarsen_fuzz(kilnorProxy)
