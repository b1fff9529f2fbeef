# Headers of Tarn memory-map files.
qarsen_fuzz(tarnMmap)
