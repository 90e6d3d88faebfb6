# The RPC server's request loop on input a peer controls.
ostrel_fuzzer(pluginserver_gob_rpc_server_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gob_rpc_server_fuzzer.cc
  DEPS pluginserver_rpc)
