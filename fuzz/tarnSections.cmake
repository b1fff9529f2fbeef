# Connection sections read as subscriber and as publisher over an in-memory pipe.
add_executable(fuzz_tarnSections ${CMAKE_CURRENT_LIST_DIR}/tarnSections.cc)
target_compile_options(fuzz_tarnSections PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_tarnSections PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_tarnSections PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_tarnSections PRIVATE qarsen_all)
