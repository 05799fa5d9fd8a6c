# The fuzz build (VORDAPY_FUZZ): every library of the project is compiled
# with the fuzzer's coverage and with ASan and UBSan, not only the fuzz
# targets' own files. The code under test sits in those libraries (the
# runtime, the compiler, the token library, the Python layers); left
# uninstrumented, libFuzzer would see no new paths in it and the sanitizers
# no faults. Such libraries need the sanitizer runtime of a fuzz target to
# run, so the fuzz build leaves out the extension module; the normal build
# and `pip install .` (VORDAPY_FUZZ off) stay uninstrumented.
if(VORDAPY_FUZZ)
  if(VORDAPY_MODULE)
    message(FATAL_ERROR "VORDAPY_FUZZ instruments every library for the fuzzers: "
                        "build the fuzz targets apart from the module (-DVORDAPY_MODULE=OFF)")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VORDAPY_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # The executables that are not fuzz targets (tools, benchmarks) bring the
  # sanitizer runtime themselves; shared libraries take it from the program.
  add_link_options(-fsanitize=address,undefined)
endif()

# vordapy_add_fuzzer(NAME SOURCES... LIBS...): a libFuzzer target built with
# ASan and UBSan. tools/run-tests runs every target in FUZZ_DIR for a short
# while, with the corpus folder fuzz/corpus/NAME when it exists.
function(vordapy_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  vordapy_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzzers")
endfunction()
