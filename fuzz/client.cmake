# The runner client's decoders on the host's answers: response records as
# they arrive on the wire, then fragment re-parsing and configuration decoding.
ostrel_fuzzer(fuzz_client_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_decode_fuzzer.cc
  DEPS client)
