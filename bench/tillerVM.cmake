# Tiller's VM waits and property reads against the stand-in VM process
# behind the daemon stand-in, each against its bare baseline.
qarsen_bench(bench_tillerVM WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/tillerVM.cc)
add_dependencies(bench_tillerVM authdStub ryxStub)
