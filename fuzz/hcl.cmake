# The configuration parsers: native syntax (bodies, expressions, templates)
# and JSON syntax, with content reading, references and evaluation.
ostrel_fuzzer(fuzz_hcl_native
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_native_fuzz.cc
  DEPS hcl)
ostrel_fuzzer(fuzz_hcl_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_json_fuzz.cc
  DEPS hcl)
