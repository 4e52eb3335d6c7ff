# Registers a test that runs a cross-built x86_64 program under wine64, on the Xvfb display and
# in the Wine prefix that the `wine_env` fixture sets up under the build tree.
function(kivo_add_wine_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  list(POP_FRONT T_COMMAND target)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine-run.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:${target}> ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_env TIMEOUT ${T_TIMEOUT}
                                            LABELS "wine;${T_LABELS}")
endfunction()

# Registers a GoogleTest program as one ctest test per test suite, so a failure names its suite
# and the suites can run in parallel.
function(kivo_add_wine_gtest target)
  cmake_parse_arguments(T "" "TIMEOUT" "SUITES;LABELS" ${ARGN})
  foreach(suite ${T_SUITES})
    kivo_add_wine_test(NAME ${target}.${suite} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS}
                       COMMAND ${target} --gtest_filter=${suite}.*)
  endforeach()
endfunction()
