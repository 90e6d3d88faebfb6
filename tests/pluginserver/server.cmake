# Start-up and handshake: unit tests, and RunServer in a real child process
# (the test plug-in runs RunServer with a stub connection layer).
add_executable(pluginserver_test_plugin ${CMAKE_CURRENT_LIST_DIR}/server_test_plugin.cc)
target_link_libraries(pluginserver_test_plugin PRIVATE pluginserver_server ostrel_warnings)

ostrel_test(pluginserver_server_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/server_log_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/server_test.cc
  DEPS pluginserver_server nlohmann_json::nlohmann_json
  LABELS concurrency)
add_dependencies(pluginserver_server_test pluginserver_test_plugin)

ostrel_test(pluginserver_tls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_test.cc
  DEPS pluginserver_server OpenSSL::SSL OpenSSL::Crypto
  LABELS concurrency)
