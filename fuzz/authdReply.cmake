# Daemon replies, proxy status lines, tickets and munged passwords.
add_executable(fuzz_authdReply ${CMAKE_CURRENT_LIST_DIR}/authdReply.cc)
target_compile_options(fuzz_authdReply PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_link_options(fuzz_authdReply PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_authdReply PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_authdReply PRIVATE qarsen_all)
