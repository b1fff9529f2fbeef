# VM image files: load, instantiate on a host, abstract, write and load again (web flavour).
qarsen_fuzz(vmImage WEB)
