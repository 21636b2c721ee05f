# Build helpers shared by every folder.
#   torvin_unit_test(NAME [FIRMWARE] SOURCES a.cpp ... LINK libs ...)
#       GoogleTest binary, registered with ctest (one process per test case). FIRMWARE links the
#       firmware and the simulated board and runs the tests inside the kernel's main thread.
#   torvin_stand_in(TARGET name ...)                         the firmware test program TARGET calls its
#       own stand_in::name (same parameters, defined in its sources) wherever the firmware calls
#       name; the link fails when a stand-in is missing or no longer matches a firmware function
#   torvin_write_test_program_list()                         writes test_programs.txt in the build
#       folder: every program of torvin_unit_test, one path a line (the test command runs each
#       one whole, as a developer would, besides ctest's case by case)
#   torvin_benchmark(NAME SOURCES ... LINK ...)              program printing figures (never pass/fail on time)
#   torvin_fuzz_target(NAME SOURCES ... LINK ...)            libFuzzer binary (fuzz preset only)
# Portable firmware code is compiled by every preset; test, bench and fuzz targets only on the host.

set(TORVIN_WARNINGS -Wall -Wextra -Werror)
include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)

function(torvin_portable target)
  target_compile_options(${target} PRIVATE ${TORVIN_WARNINGS})
endfunction()

function(_torvin_parse)
  cmake_parse_arguments(T "FIRMWARE" "" "SOURCES;LINK" ${ARGN})
  set(T_SOURCES ${T_SOURCES} PARENT_SCOPE)
  set(T_LINK ${T_LINK} PARENT_SCOPE)
  set(T_FIRMWARE ${T_FIRMWARE} PARENT_SCOPE)
endfunction()

function(torvin_unit_test name)
  if(TORVIN_TARGET OR TORVIN_FUZZ)
    return()
  endif()
  _torvin_parse(${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_FIRMWARE)
    target_link_libraries(${name} PRIVATE ${T_LINK} torvin_test_support torvin_sim torvin_fw GTest::gtest)
    target_link_options(${name} PRIVATE -no-pie)
  else()
    target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest GTest::gtest_main)
  endif()
  target_compile_options(${name} PRIVATE ${TORVIN_WARNINGS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  set_property(GLOBAL APPEND PROPERTY TORVIN_TEST_PROGRAMS $<TARGET_FILE:${name}>)
endfunction()

function(torvin_stand_in target)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_target_property(dir ${target} BINARY_DIR)
  set(objects ${dir}/CMakeFiles/${target}.dir)
  set(rsp ${dir}/${target}.stand_ins.rsp)
  string(REPLACE ";" "," names "${ARGN}")
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/stand_ins.py ${CMAKE_NM} ${rsp} ${objects} ${names}
            -- $<TARGET_OBJECTS:torvin_fw>
    COMMAND_EXPAND_LISTS VERBATIM)
  target_link_options(${target} PRIVATE @${rsp})
endfunction()

function(torvin_write_test_program_list)
  get_property(programs GLOBAL PROPERTY TORVIN_TEST_PROGRAMS)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/test_programs.txt CONTENT "$<JOIN:${programs},\n>\n")
endfunction()

function(torvin_benchmark name)
  if(TORVIN_TARGET OR TORVIN_FUZZ OR NOT TORVIN_BENCH)
    return()
  endif()
  _torvin_parse(${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LINK})
  target_compile_options(${name} PRIVATE ${TORVIN_WARNINGS})
  add_dependencies(benchmarks ${name})
endfunction()

function(torvin_fuzz_target name)
  if(NOT TORVIN_FUZZ)
    return()
  endif()
  _torvin_parse(${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LINK})
  # A report of undefined behaviour ends the run like any other finding.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined ${TORVIN_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  set_property(GLOBAL APPEND PROPERTY TORVIN_FUZZ_TARGETS ${name})
endfunction()
