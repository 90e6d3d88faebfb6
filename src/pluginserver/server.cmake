# Start-up and handshake (RunServer), the structured log, automatic mutual TLS.
set(OSTREL_PLUGIN_COOKIE "nYnStF0ITvtc3TgxvCwXbhEgDToQuGR3dKWCV7QHQXtcjvFuTtwT1rbS076ijIBe"
    CACHE STRING "Cookie value that the host puts into OSTREL_RULESET_PLUGIN")
ostrel_library(pluginserver_server
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/handshake.cc
    ${CMAKE_CURRENT_LIST_DIR}/jsonlog.cc
    ${CMAKE_CURRENT_LIST_DIR}/server.cc
    ${CMAKE_CURRENT_LIST_DIR}/server_env.cc
    ${CMAKE_CURRENT_LIST_DIR}/tls.cc
  DEPS pluginserver_serving base OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
# What start-up and connections share (serve_context.h): the listener and
# the quit signal, without TLS.
ostrel_library(pluginserver_serving
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/server_listener.cc
  DEPS base Threads::Threads)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/handshake.cc APPEND PROPERTY
  COMPILE_DEFINITIONS "OSTREL_PLUGIN_COOKIE=\"${OSTREL_PLUGIN_COOKIE}\"")
