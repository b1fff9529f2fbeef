# VM configuration files through the typed and raw mappings.
add_executable(fuzz_vmcfg ${CMAKE_CURRENT_LIST_DIR}/vmcfg.cc)
target_compile_options(fuzz_vmcfg PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_vmcfg PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_vmcfg PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_vmcfg PRIVATE qarsen_all)
