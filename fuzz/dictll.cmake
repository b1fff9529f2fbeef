# Configuration-file line codec and dictionary loading.
qarsen_fuzz(dictll)
