# Names found in a directory that may be what a killed writer left there.
ostrel_fuzzer(fuzz_base_staged_names
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_staged_names_fuzzer.cc
  DEPS base)
