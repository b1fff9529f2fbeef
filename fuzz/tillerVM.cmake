# What a VM process tells a Tiller VM handle (web flavour).
qarsen_fuzz(tillerVM WEB)
