# The favourites file as the favourites store reads it (its items, rows and kept items) and stores it back.
qarsen_fuzz(favouritesLoad)
