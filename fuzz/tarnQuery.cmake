# Tarn query parsing and execution.
add_executable(fuzz_tarnQuery ${CMAKE_CURRENT_LIST_DIR}/tarnQuery.cc)
target_compile_options(fuzz_tarnQuery PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_tarnQuery PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_tarnQuery PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_tarnQuery PRIVATE qarsen_all)
