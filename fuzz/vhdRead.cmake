# Dynamic and fixed images read as disks: block table, sector bitmaps, data.
qarsen_fuzz(vhdRead)
