# Round trips to a server, one after another, to open one of its VMs and to
# save the VM's settings, against their goals, on a scripted server joined
# in the process (needs the tests' stand-ins).
if(TARGET scriptedServer)
  qarsen_bench(bench_serverVMTrips SOURCES ${CMAKE_CURRENT_LIST_DIR}/serverVMTrips.cc DEPS scriptedServer)
endif()
