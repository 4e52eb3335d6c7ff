# Several labels for the tests gtest_discover_tests finds: its PROPERTIES flatten a list, so
# "native;tsan" would give the label "native" only. This sets them once the tests are known,
# from a file ctest includes after the discovered tests (the target's default TEST_LIST).
function(label_discovered_tests target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
