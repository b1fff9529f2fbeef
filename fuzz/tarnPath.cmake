# Tarn path operations and Tarn Base64.
add_executable(fuzz_tarnPath ${CMAKE_CURRENT_LIST_DIR}/tarnPath.cc)
target_compile_options(fuzz_tarnPath PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_tarnPath PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_tarnPath PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_tarnPath PRIVATE qarsen_all)
