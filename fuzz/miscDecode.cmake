# Base64, escape and string-list decoders.
add_executable(fuzz_miscDecode ${CMAKE_CURRENT_LIST_DIR}/miscDecode.cc)
target_compile_options(fuzz_miscDecode PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_miscDecode PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_miscDecode PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_miscDecode PRIVATE qarsen_all)
