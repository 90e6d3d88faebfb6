# The configuration parsers: a generated 1 MB configuration as a body (native
# and JSON syntax) and small expression fragments.
ostrel_bench(hcl_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_bench.cc
  DEPS hcl)
# Memory of a parsed file per source byte, counted by the binary's own
# operator new.
ostrel_bench(hcl_memory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_memory_bench.cc ${CMAKE_CURRENT_LIST_DIR}/e2e_generate.cc
  DEPS hcl rules)
