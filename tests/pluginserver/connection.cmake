# The connection services: Control, Dispenser, output streams, brokered services.
ostrel_test(pluginserver_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_test.cc
  DEPS pluginserver_connection
  LABELS concurrency)
