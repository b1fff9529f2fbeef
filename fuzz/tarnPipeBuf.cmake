# Tarn pipe-buffer reader fed in random chunks.
add_executable(fuzz_tarnPipeBuf ${CMAKE_CURRENT_LIST_DIR}/tarnPipeBuf.cc)
target_compile_options(fuzz_tarnPipeBuf PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_tarnPipeBuf PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_tarnPipeBuf PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_tarnPipeBuf PRIVATE qarsen_all)
