# String red-black tree against std::multimap; pool allocation against malloc.
qarsen_bench(bench_rbtree SOURCES ${CMAKE_CURRENT_LIST_DIR}/rbtree.cc)
qarsen_bench(bench_mempool SOURCES ${CMAKE_CURRENT_LIST_DIR}/mempool.cc)
