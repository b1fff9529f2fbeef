# VM open with 10 and 1000 live VM handles; CPU share while a local launch
# waits 2 s for the stand-in VM process's late socket, against sleeping.
qarsen_bench(bench_kilnorVM SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_kilnorVM.cc)
add_dependencies(bench_kilnorVM ryxStub)
target_compile_definitions(bench_kilnorVM PRIVATE RYXSTUB_PATH="$<TARGET_FILE:ryxStub>")
