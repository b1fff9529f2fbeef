# Search and replace in a file against a plain copy, both in the setup
# libraries' in-memory system: linked with it alone, not the console's group.
if(TARGET setupMemSys)
  add_executable(bench_setupAid ${CMAKE_CURRENT_LIST_DIR}/setupAid.cc)
  target_compile_options(bench_setupAid PRIVATE ${QARSEN_WARNINGS})
  target_link_libraries(bench_setupAid PRIVATE setupMemSys benchmark::benchmark)
  qarsen_bench_smoke(bench_setupAid)
endif()
