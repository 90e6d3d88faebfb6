# The configuration parsers: a generated 1 MB configuration as a body (native
# and JSON syntax) and small expression fragments.
ostrel_bench(hcl_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_bench.cc
  DEPS hcl)
