# Crypto dictionaries, key texts, wrapped texts and key safes (web module's build).
add_executable(fuzz_cryptodict ${CMAKE_CURRENT_LIST_DIR}/cryptodict.cc)
target_compile_options(fuzz_cryptodict PRIVATE -fsanitize=fuzzer ${QARSEN_WARNINGS})
target_compile_definitions(fuzz_cryptodict PRIVATE QARSEN_WEB=1)
target_link_options(fuzz_cryptodict PRIVATE -fsanitize=fuzzer)
target_include_directories(fuzz_cryptodict PRIVATE ${QARSEN_INCLUDE_DIRS})
target_link_libraries(fuzz_cryptodict PRIVATE qarsen_all_web)
