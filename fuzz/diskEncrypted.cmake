# Encrypted descriptor containers: parts, key safe, encrypted text, and the disk inside.
qarsen_fuzz(diskEncrypted)
