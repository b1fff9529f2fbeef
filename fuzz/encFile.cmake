# Encrypted data files: header decoding, block MACs and reads, writes, signature check.
qarsen_fuzz(encFile)
