# The multiplexed connection (yamux) and the stream broker.
ostrel_library(pluginserver_mux
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mux.cc
    ${CMAKE_CURRENT_LIST_DIR}/broker.cc
  DEPS base Threads::Threads)
