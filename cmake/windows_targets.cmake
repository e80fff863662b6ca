# What the Windows build holds so far: the portable libraries and their unit tests.
add_subdirectory(src/client/network)
add_subdirectory(tests)
