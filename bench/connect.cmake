# Connect to a handed-over TLS connection against the daemon stand-in, with a
# plain TCP connect plus one OpenSSL handshake as the baseline.
qarsen_bench(bench_connect SOURCES ${CMAKE_CURRENT_LIST_DIR}/connect.cc DEPS OpenSSL::SSL OpenSSL::Crypto)
if(TARGET authdStub)
  add_dependencies(bench_connect authdStub)
endif()
