# Message dialogs: the best-size search against one text layout, and the
# button table's one-off build against later lookups (needs a display).
qarsen_bench(bench_luiDialogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/luiDialogs.cc)
qarsen_gtk_target(bench_luiDialogs)
