# The typed value system: number parsing and printing, MessagePack and JSON
# type reading.
ostrel_bench(cty_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cty_bench.cc
  DEPS cty)
