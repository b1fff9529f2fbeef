# The COM API package's installer actions on the in-memory system.
qarsen_fuzz(setupOvrix SETUP ovrixSetupAid)
