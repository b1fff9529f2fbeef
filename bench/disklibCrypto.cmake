# Enciphered sequential reads through DiskLibCipherCtxRWv against plain reads of the same file.
qarsen_bench(bench_disklibCrypto SOURCES ${CMAKE_CURRENT_LIST_DIR}/disklibCrypto.cc)
