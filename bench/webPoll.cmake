# The web module's poll loop against a bare poll(2) loop.
qarsen_bench(bench_webPoll WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/webPoll.cc)
