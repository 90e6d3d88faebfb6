# Version and version-constraint texts from the host.
ostrel_fuzzer(version_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_fuzzer.cc
  DEPS version)
