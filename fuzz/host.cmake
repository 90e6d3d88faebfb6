# The front end's evaluation of configurations: the built-in functions, and
# the evaluator over a module (variables, locals, function calls).
ostrel_fuzzer(fuzz_host_functions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_functions_fuzzer.cc
  DEPS host)
ostrel_fuzzer(fuzz_host_evaluator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_evaluator_fuzzer.cc
  DEPS host)
