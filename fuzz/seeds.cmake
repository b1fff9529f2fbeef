# Not a fuzz target: writes the seeds made by the system's own writers
# (qarsen_fuzz_seeds fuzz/corpus; the _web one writes the web module's).
qarsen_executable(qarsen_fuzz_seeds FALSE ${CMAKE_CURRENT_SOURCE_DIR}/seeds.cc)
qarsen_gtk_target(qarsen_fuzz_seeds)   # the screen pictures' saver
qarsen_executable(qarsen_fuzz_seeds_web TRUE ${CMAKE_CURRENT_SOURCE_DIR}/seeds.cc)
_qarsen_web_server_log(qarsen_fuzz_seeds_web)
