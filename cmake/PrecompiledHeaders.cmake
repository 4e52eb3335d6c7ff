# Most of the build's time goes to the same few headers compiled again in every file: the logger
# and its formatter, the JSON reader, <windows.h> and GoogleTest. Targets with many files compile
# them once, as a precompiled header of their own.
#   lowvision_precompile(TARGET [TESTS])   TESTS adds GoogleTest
set(LOWVISION_PCH_HEADERS <algorithm> <atomic> <chrono> <filesystem> <functional> <memory> <mutex>
                          <string> <thread> <vector> <nlohmann/json.hpp> <spdlog/spdlog.h>)
if(WIN32)
  list(APPEND LOWVISION_PCH_HEADERS <windows.h>)
endif()

function(lowvision_precompile target)
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  set(headers ${LOWVISION_PCH_HEADERS})
  if(P_TESTS)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
