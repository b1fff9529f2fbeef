# Not a fuzz target: writes the seeds of the VM-directory and host-command
# targets (qarsen_fuzz_seeds_vmdir fuzz/corpus).
qarsen_executable(qarsen_fuzz_seeds_vmdir FALSE ${CMAKE_CURRENT_SOURCE_DIR}/seedsVmDir.cc)
