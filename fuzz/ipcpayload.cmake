# The RYXfer payload decoder.
add_executable(fuzz_ipcpayload ${CMAKE_CURRENT_LIST_DIR}/ipcpayload.cc)
target_compile_options(fuzz_ipcpayload PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_ipcpayload PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_ipcpayload PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_ipcpayload PRIVATE qarsen_all)
