# Fails when a test wrote into the folder that stands in for the user's home during the tests.
# Usage: cmake -DFOLDER=<folder> -P CheckOutsideHome.cmake
file(GLOB_RECURSE written LIST_DIRECTORIES true "${FOLDER}/*")
if(written)
  list(JOIN written "\n  " listed)
  message(FATAL_ERROR "tests wrote outside their own temporary folders, into the user's home:\n  ${listed}")
endif()
