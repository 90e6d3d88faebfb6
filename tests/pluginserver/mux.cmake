# The multiplexer, frame by frame and session to session, and the broker.
ostrel_test(pluginserver_mux_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mux_wire_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/mux_session_test.cc
  DEPS pluginserver_mux
  LABELS concurrency)
ostrel_test(pluginserver_broker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broker_test.cc
  DEPS pluginserver_mux
  LABELS concurrency)
