# Host disk util commands: createDisk of a preallocated flat disk with
# progress through Tarn against plain FileIO_Write of the same bytes.
qarsen_bench(bench_vmhsUtilDisk SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmhsUtilDisk.cc)
