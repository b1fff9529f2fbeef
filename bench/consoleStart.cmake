# The console's start to its first mapped window and to the end of its
# start-up work, against a minimal gtkmm
# program started the same way, and with 1000 favourites against one
# (needs a display and the drawn pixmaps).
if(TARGET luiPixmaps AND TARGET qarsen-console)
  add_executable(bench_minimalWindow ${CMAKE_CURRENT_LIST_DIR}/minimalWindow.cc)
  target_compile_options(bench_minimalWindow PRIVATE ${QARSEN_WARNINGS})
  target_link_libraries(bench_minimalWindow PRIVATE PkgConfig::GTKMM PkgConfig::GTK)
  qarsen_bench(bench_consoleStart SOURCES ${CMAKE_CURRENT_LIST_DIR}/consoleStart.cc)
  target_link_libraries(bench_consoleStart PRIVATE PkgConfig::X11)
  add_dependencies(bench_consoleStart qarsen-console bench_minimalWindow luiPixmaps)
  target_compile_definitions(bench_consoleStart PRIVATE
                             BENCH_CONSOLE_PATH="$<TARGET_FILE:qarsen-console>"
                             BENCH_WINDOW_PATH="$<TARGET_FILE:bench_minimalWindow>"
                             BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
