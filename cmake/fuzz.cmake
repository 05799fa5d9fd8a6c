# vordapy_add_fuzzer(NAME SOURCES... LIBS...): a libFuzzer target built with
# ASan and UBSan. tools/run-tests runs every target in FUZZ_DIR for a short
# while, with the corpus folder fuzz/corpus/NAME when it exists.
function(vordapy_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  vordapy_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
endfunction()
