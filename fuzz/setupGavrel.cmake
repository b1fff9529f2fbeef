# The scripting API package's installer actions on the in-memory system.
qarsen_fuzz(setupGavrel SETUP gavrelSetupAid)
