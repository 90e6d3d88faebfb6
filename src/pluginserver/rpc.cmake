# The RPC layer: request and response framing, server and client.
ostrel_library(pluginserver_rpc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rpc_server.cc
    ${CMAKE_CURRENT_LIST_DIR}/rpc_client.cc
  DEPS pluginserver_gob base Threads::Threads)
