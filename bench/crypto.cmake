# PBKDF2 and AES-CBC against OpenSSL in the same run.
qarsen_bench(bench_crypto SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto.cc DEPS OpenSSL::Crypto)
