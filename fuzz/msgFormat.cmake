# Translated message formats against the English arguments.
add_executable(fuzz_msgFormat ${CMAKE_CURRENT_LIST_DIR}/msgFormat.cc)
target_compile_options(fuzz_msgFormat PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_msgFormat PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_msgFormat PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_msgFormat PRIVATE qarsen_all)
