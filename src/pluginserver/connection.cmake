# The connection services: control, output and brokered streams of each
# host connection; Control and Dispenser.
ostrel_library(pluginserver_connection
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection.cc
  DEPS pluginserver_rpc pluginserver_mux pluginserver_serving base Threads::Threads)
