# Headers of Tarn memory-map files.
add_executable(fuzz_tarnMmap ${CMAKE_CURRENT_LIST_DIR}/tarnMmap.cc)
target_compile_options(fuzz_tarnMmap PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_tarnMmap PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_tarnMmap PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_tarnMmap PRIVATE qarsen_all)
