# What the Windows build holds: the client (a viewer until its desktop services come), its zip, the
# portable unit tests, and the benchmark of the Windows picture display.
add_subdirectory(src/client)
add_subdirectory(src)
include(cmake/windows_package.cmake)
add_subdirectory(tests)
if(ZUVA_BUILD_BENCHMARKS)
  add_subdirectory(bench/viewer)
endif()
