# The front end's evaluation of configurations: the built-in functions, and
# the evaluator over a module (variables, locals, function calls).
ostrel_fuzzer(fuzz_host_functions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_functions_fuzzer.cc
  DEPS host)
ostrel_fuzzer(fuzz_host_evaluator
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_evaluator_fuzzer.cc
  DEPS host)
# Ignore comments in a configuration file, and the issues they silence.
ostrel_fuzzer(fuzz_host_ignores
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_ignores_fuzzer.cc
  DEPS host)
# The two engines (the rule set in this process, and the same rules behind
# the plug-in protocol over an in-memory connection) over one module: their
# issues and errors must be the same.
ostrel_fuzzer(fuzz_host_engines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_engines_fuzzer.cc
  DEPS host
  DICT host_engines.dict
  MAX_LEN 4096)
# The record of installed modules that sits beside a root module.
ostrel_fuzzer(fuzz_host_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_manifest_fuzzer.cc
  DEPS host)
# The language server's framed messages and their JSON-RPC bodies.
ostrel_fuzzer(fuzz_host_langserver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_langserver_fuzzer.cc
  DEPS host)
# Baseline files (--baseline): read as outside input, then written back and
# read again to the same findings.
ostrel_fuzzer(fuzz_host_baseline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_baseline_fuzzer.cc
  DEPS host_report
  DICT host_baseline.dict
  MAX_LEN 4096)
# The language server's handling of messages: bodies of any shape sent
# after an initialize, through the serving loop and the checks.
ostrel_fuzzer(fuzz_host_langserver_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_langserver_server_fuzzer.cc
  DEPS host
  DICT host_langserver_server.dict
  MAX_LEN 4096)
# The reports over any source text: the source index against reading each
# line from its start, and the formats that show lines, valid and bounded.
ostrel_fuzzer(fuzz_host_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_report_fuzzer.cc
  DEPS host_report
  MAX_LEN 4096)
