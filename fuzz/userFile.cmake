# The preferences and host settings mappings (TarnVmCfg_PrefRead, _SettingsRead).
qarsen_fuzz(userFile)
