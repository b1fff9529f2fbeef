# Remote CD-ROM reads over a TLS socket pair against direct CD-ROM library calls.
qarsen_bench(bench_remoteDevice SOURCES ${CMAKE_CURRENT_LIST_DIR}/remoteDevice.cc DEPS PkgConfig::GLIB)
