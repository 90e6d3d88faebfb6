# The typed value system's decoders of outside input: the MessagePack value
# form, the JSON type notation, and numbers in their text form.
ostrel_fuzzer(cty_msgpack_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cty_msgpack_fuzzer.cc
  DEPS cty)
ostrel_fuzzer(cty_json_type_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cty_json_type_fuzzer.cc
  DEPS cty)
# Two numbers of up to a few hundred digits each (the target reads up to 4 KiB).
ostrel_fuzzer(cty_number_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cty_number_fuzzer.cc
  DEPS cty
  DICT cty_number.dict MAX_LEN 1024)
ostrel_fuzzer(cty_gob_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cty_gob_fuzzer.cc
  DEPS ctygob)
