# The multiplexer as the peer drives it: arbitrary bytes as the peer's frames.
ostrel_fuzzer(pluginserver_mux_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mux_session_fuzzer.cc
  DEPS pluginserver_mux
  CORPUS mux_session)
