# The configuration parsers: native syntax (bodies, expressions, templates)
# and JSON syntax, with content reading, references and evaluation.
# Whole files run to kilobytes: the fuzzer tries inputs up to 8 KiB.
ostrel_fuzzer(fuzz_hcl_native
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_native_fuzz.cc
  DEPS hcl
  DICT hcl_native.dict MAX_LEN 8192)
ostrel_fuzzer(fuzz_hcl_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hcl_json_fuzz.cc
  DEPS hcl
  DICT hcl_json.dict MAX_LEN 8192)
