# Throughput through one multiplexed stream beside the raw in-memory pipe.
ostrel_bench(pluginserver_mux_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mux_bench.cc
  DEPS pluginserver_mux)
