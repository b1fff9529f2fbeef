# Tarn database: commit cost with idle contexts (tarnDb.cc); Get/Set by path
# against std::map and a transaction against SQLite (tarnCtx.cc).
qarsen_bench(bench_tarnDb SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnDb.cc)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tarnCtx.cc)
  find_package(SQLite3 REQUIRED)
  qarsen_bench(bench_tarnCtx SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnCtx.cc DEPS SQLite::SQLite3)
endif()
