# The device LEDs: rebuilding the set against the configuration load it
# is made around.
qarsen_bench(bench_cuiLed SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiLed.cc)
