# The pages' host util commands: a finished file list delivered sorted
# against a bare walk of it at 2k and 20k entries, and a free disk name
# among 500 taken against the listing and one walk into a hash set, and
# the free space of a directory of 10k files against an empty one.
qarsen_bench(bench_zeliGtkTarn SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliGtkTarn.cc)
qarsen_gtk_target(bench_zeliGtkTarn)
