# Tiller's server connect through the daemon stand-ins, against the
# connection library's connect plus the IPC connect alone.
qarsen_bench(bench_tiller WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/tiller.cc)
if(TARGET qserverdStub)
  add_dependencies(bench_tiller authdStub qserverdStub)
endif()
