# The RPC layer and the record encoding: round trips and throughput.
ostrel_bench(pluginserver_rpc_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpc_bench.cc
  DEPS pluginserver_rpc pluginserver_mux)
