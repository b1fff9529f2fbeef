# The preferences file as cui::Prefs reads it back (TarnVmCfg_PrefRead, the getters).
qarsen_fuzz(prefs)
