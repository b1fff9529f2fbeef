# The console package's installer actions on the in-memory system.
qarsen_fuzz(setupConsole SETUP consoleSetupAid)
