# Server connections: UnmountVM against the number of mount elements, on a
# scripted server joined in the process (needs the tests' stand-ins).
if(TARGET scriptedServer)
  qarsen_bench(bench_cnx SOURCES ${CMAKE_CURRENT_LIST_DIR}/cnx.cc DEPS scriptedServer)
endif()
