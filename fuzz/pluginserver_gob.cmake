# The record decoder on input a peer controls.
ostrel_fuzzer(fuzz_gob_decoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gob_decoder_fuzzer.cc
  DEPS pluginserver_gob)
