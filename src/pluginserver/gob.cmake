# The record encoding (gob): type model, encoder, decoder, interface registry.
ostrel_library(pluginserver_gob
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gob_encoder.cc
    ${CMAKE_CURRENT_LIST_DIR}/gob_decoder.cc
    ${CMAKE_CURRENT_LIST_DIR}/gob_registry.cc
  DEPS base)
