# The security policy file and the path-rule policy's decisions.
add_executable(fuzz_tarnsecpolicy ${CMAKE_CURRENT_LIST_DIR}/tarnsecpolicy.cc)
target_compile_options(fuzz_tarnsecpolicy PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_tarnsecpolicy PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_tarnsecpolicy PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_tarnsecpolicy PRIVATE qarsen_all)
