# The RPC layer: Go's recorded conversations from both ends, error texts,
# dropped connections, many calls at once.
ostrel_test(pluginserver_rpc_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rpc_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/rpc_behaviour_test.cc
  DEPS pluginserver_rpc nlohmann_json::nlohmann_json
  LABELS concurrency)
