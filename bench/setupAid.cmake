# Search and replace in a file against a plain copy, both in the setup
# libraries' in-memory system: linked with it alone, not the console's group.
if(TARGET setupMemSys)
  if(QARSEN_SANITIZE)
    add_library(bench_setupAid OBJECT ${CMAKE_CURRENT_LIST_DIR}/setupAid.cc)
    set_target_properties(bench_setupAid PROPERTIES QARSEN_COMPILE_ONLY TRUE)
  else()
    add_executable(bench_setupAid ${CMAKE_CURRENT_LIST_DIR}/setupAid.cc)
  endif()
  target_compile_options(bench_setupAid PRIVATE ${QARSEN_WARNINGS})
  target_link_libraries(bench_setupAid PRIVATE setupMemSys benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY QARSEN_BENCHES bench_setupAid)
endif()
