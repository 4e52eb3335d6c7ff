# Several labels for the tests gtest_discover_tests finds: its PROPERTIES flatten a list, so
# "native;tsan" would give the label "native" only. This sets them once the tests are known,
# from a file ctest includes after the discovered tests. LIST is the discovery's TEST_LIST
# (by default TARGET_TESTS).
#   label_discovered_tests(LIST label...)
function(label_discovered_tests list)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake)
  file(WRITE ${script} "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
