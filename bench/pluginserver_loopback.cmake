ostrel_bench(loopback_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loopback_bench.cc
  DEPS pluginserver)
