# The RPC server's request loop on input a peer controls.
ostrel_fuzzer(fuzz_gob_rpc_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gob_rpc_server_fuzzer.cc
  DEPS pluginserver_rpc)
