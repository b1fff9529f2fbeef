# Connection sections read as subscriber and as publisher over an in-memory pipe.
qarsen_fuzz(tarnSections)
