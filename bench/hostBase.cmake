# SHA-1, code-set conversion and the clock against their system baselines.
qarsen_bench(bench_hostBase SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostBase.cc DEPS OpenSSL::Crypto)
