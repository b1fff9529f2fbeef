# Code-set converters and the line reader.
add_executable(fuzz_codeset ${CMAKE_CURRENT_LIST_DIR}/codeset.cc)
target_compile_options(fuzz_codeset PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_codeset PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_codeset PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_codeset PRIVATE qarsen_all)
