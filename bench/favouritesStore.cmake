# The favourites store: its load of 2000 against 200 nested items and
# against a plain read of them, and its one-request commit against one
# transaction writing the same items (needs a display).
qarsen_bench(bench_favouritesStore SOURCES ${CMAKE_CURRENT_LIST_DIR}/favouritesStore.cc)
qarsen_gtk_target(bench_favouritesStore)
