# One entry of this build's CTest that runs the unit tests of the Windows cross build (made by
# scripts/build-windows) under Wine; its result is theirs.
set(ZUVA_WINDOWS_BUILD_DIR ${CMAKE_SOURCE_DIR}/build-windows CACHE PATH "The Windows cross build whose tests run under Wine")
add_test(NAME windows_unit_tests COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows/run-tests ${ZUVA_WINDOWS_BUILD_DIR})
# Booting the first Wine prefix takes a while on a small machine. Run alone: under Wine, next to the
# other GUI and end-to-end tests, the large messages and the desktop's input waits took several
# times as long as on a quiet machine and ran past their deadlines.
set_tests_properties(windows_unit_tests PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)

# The Windows client of that build under Wine, against this build's relay.
add_subdirectory(tests/windows)

# The host's cost per changed frame under Wine next to X11's.
if(ZUVA_BUILD_BENCHMARKS)
  add_subdirectory(bench/windows)
endif()
