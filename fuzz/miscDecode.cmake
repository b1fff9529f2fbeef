# Base64, escape and string-list decoders.
qarsen_fuzz(miscDecode)
