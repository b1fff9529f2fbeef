# Host-services commands: an operation written to "done" through the command
# framework against a plain Tarn set-and-callback round trip, 1 to 100 arrays.
qarsen_bench(bench_vmhsCmd SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmhsCmd.cc)
