# The record decoder on input a peer controls.
ostrel_fuzzer(pluginserver_gob_decoder_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gob_decoder_fuzzer.cc
  DEPS pluginserver_gob)
