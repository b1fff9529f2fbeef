# Not fuzz targets: write the installer actions' seeds, one program per
# package (qarsen_fuzz_seeds_setupGavrel fuzz/corpus, ..._setupConsole, ..._setupOvrix).
foreach(_aid Gavrel Console Ovrix)
  string(TOLOWER ${_aid} _lower)
  add_executable(qarsen_fuzz_seeds_setup${_aid} ${CMAKE_CURRENT_SOURCE_DIR}/seedsSetup.cc)
  target_compile_options(qarsen_fuzz_seeds_setup${_aid} PRIVATE ${QARSEN_WARNINGS})
  target_link_libraries(qarsen_fuzz_seeds_setup${_aid} PRIVATE ${_lower}SetupAid setupMemSys)
endforeach()
target_compile_definitions(qarsen_fuzz_seeds_setupConsole PRIVATE SEEDS_SETUP_CONSOLE)
target_compile_definitions(qarsen_fuzz_seeds_setupOvrix PRIVATE SEEDS_SETUP_OVRIX)
