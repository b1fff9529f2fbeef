# VM configuration files through the typed and raw mappings.
qarsen_fuzz(vmcfg)
