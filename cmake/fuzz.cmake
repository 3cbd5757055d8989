# The fuzz configuration (-DVELMORA_FUZZ=ON, clang only): every translation
# unit is built with the address and undefined-behaviour checkers and with the
# coverage instrumentation libFuzzer steers by; tests/fuzz/ adds one libFuzzer
# executable per harness. tools/fuzz.sh configures, builds and runs it.

option(VELMORA_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)

if(VELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  set(VELMORA_FUZZ_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=fuzzer-no-link ${VELMORA_FUZZ_SAN_FLAGS})
  add_link_options(${VELMORA_FUZZ_SAN_FLAGS})
  add_compile_definitions(VELMORA_SANITIZE=1)
endif()
