# Code-set converters and the line reader.
qarsen_fuzz(codeset)
