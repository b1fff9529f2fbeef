# Sparse disk files: header, grain directory and tables, embedded descriptor, I/O, checker.
qarsen_fuzz(diskSparse)
