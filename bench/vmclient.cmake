# VMClient_ListVMs of a stand-in server against the same reads on an in-process database.
qarsen_bench(bench_vmclient SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmclient.cc)
if(TARGET authdStubServer)
  add_dependencies(bench_vmclient authdStub authdStubServer)
endif()
