# The editable configuration of an existing VM: loading a large VM against
# a small one, and saving it unmodified against every device modified.
qarsen_bench(bench_cuiEditVM SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiEditVM.cc)
