# Registers a test that runs a cross-built program of this tree under Wine (wine64 for x86_64,
# 32-bit Wine for i686), on the Xvfb display and in the Wine prefix that the `wine_env` fixture
# sets up under the build tree.
#   DUAL: run instead on the two-display Xorg screen of the `wine_env_dual` fixture, in its own
#         prefix; the test is reported as skipped when that display cannot be started.
#   ENVIRONMENT: more VAR=value settings for the test (the Linux environment Wine starts in).
# How this machine runs i386 programs, as tools/setup-i386.sh found out (cleared at boot): only
# under emulation do the 32-bit tests get four times the time.
set(KIVO_I386_NATIVE OFF)
if(EXISTS /run/kivo-i386-mode)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /run/kivo-i386-mode)
  file(READ /run/kivo-i386-mode i386_mode)
  if(i386_mode MATCHES "natively")
    set(KIVO_I386_NATIVE ON)
  endif()
endif()

function(kivo_add_wine_test)
  cmake_parse_arguments(T "DUAL" "NAME;TIMEOUT" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  list(POP_FRONT T_COMMAND target)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(KIVO_WINE_ARCH STREQUAL "win32" AND NOT KIVO_I386_NATIVE)
    # 32-bit Wine may run under user-mode emulation, several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  # A test program's own watchdog (tests/wine/watchdog.cpp) ends a hung program before ctest
  # would, printing the test it hung in and its threads' stacks. Wine's debugger needs a minute
  # or more for those on a loaded machine, so the margin is at least 90 s (at most half the
  # time-out).
  math(EXPR margin "${T_TIMEOUT} * 15 / 100")
  if(margin LESS 90)
    set(margin 90)
  endif()
  math(EXPR half "${T_TIMEOUT} / 2")
  if(margin GREATER half)
    set(margin ${half})
  endif()
  math(EXPR watchdog "${T_TIMEOUT} - ${margin}")
  set(environment KIVO_WATCHDOG_SECONDS=${watchdog} ${T_ENVIRONMENT})
  add_test(NAME ${T_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wine-run.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:${target}> ${T_COMMAND})
  if(T_DUAL)
    # Each test program needs both displays to itself: the pointer and the windows are shared.
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_env_dual TIMEOUT ${T_TIMEOUT}
                                              LABELS "wine;dual;${T_LABELS}"
                                              ENVIRONMENT "KIVO_WINE_ENV=wine-env-dual;${environment}"
                                              SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_dual_display)
  else()
    # One test at a time on the display: tests move the pointer and read what is shown.
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine_env TIMEOUT ${T_TIMEOUT}
                                              LABELS "wine;${T_LABELS}" RESOURCE_LOCK wine_display
                                              ENVIRONMENT "${environment}")
  endif()
endfunction()

# A GoogleTest program that runs under Wine, with the watchdog that ends it with its threads'
# stacks before ctest's time-out would end it without a word, and a main() that ends it as soon
# as its results are printed (tests/wine/wine_main.cpp says why).
function(kivo_add_wine_gtest_program target)
  add_executable(${target} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/wine/watchdog.cpp
                           ${PROJECT_SOURCE_DIR}/tests/wine/wine_main.cpp
                           ${PROJECT_SOURCE_DIR}/tests/wine/process_threads.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${target} PRIVATE ${STATIC_RUNTIME})
  lowvision_test_code(${target})
endfunction()

# Registers suites of a GoogleTest program as one ctest test each, so a failure names its suite;
# may be called more than once for one program. DUAL as for kivo_add_wine_test.
function(kivo_add_wine_gtest target)
  cmake_parse_arguments(T "DUAL" "TIMEOUT" "SUITES;LABELS;ENVIRONMENT" ${ARGN})
  set(dual)
  if(T_DUAL)
    set(dual DUAL)
  endif()
  foreach(suite ${T_SUITES})
    kivo_add_wine_test(NAME ${target}.${suite} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS} ${dual}
                       ENVIRONMENT ${T_ENVIRONMENT} COMMAND ${target} --gtest_filter=${suite}.*)
  endforeach()
endfunction()
