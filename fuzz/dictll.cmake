# Configuration-file line codec and dictionary loading.
add_executable(fuzz_dictll ${CMAKE_CURRENT_LIST_DIR}/dictll.cc)
target_compile_options(fuzz_dictll PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_dictll PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_dictll PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_dictll PRIVATE qarsen_all)
