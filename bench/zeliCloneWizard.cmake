# The clone wizard's snapshot list by the size of the tree (needs a
# display and the drawn pixmaps of the wizard pages).
if(TARGET luiPixmaps)
  qarsen_bench(bench_zeliCloneWizard SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliCloneWizard.cc)
  qarsen_gtk_target(bench_zeliCloneWizard)
  add_dependencies(bench_zeliCloneWizard luiPixmaps)
  target_compile_definitions(bench_zeliCloneWizard PRIVATE ZELI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
