# A guest's packets to a host CD-ROM drive whose driver answers from the input.
qarsen_fuzz(cdromHost)
