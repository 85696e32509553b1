# Game makers paste script/Quenlor.rb from the repository as it stands, so the script carries
# its version written out: fails unless that is the project's version.
#
# Usage: cmake -DSCRIPT=script/Quenlor.rb -DVERSION=1.2.3 -P script_version.cmake
file(STRINGS "${SCRIPT}" lines REGEX "^  VERSION = ")
if(NOT lines MATCHES "^  VERSION = '([^']*)'$")
  message(FATAL_ERROR "${SCRIPT}: no single line \"  VERSION = '${VERSION}'\" in module Quenlor")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${SCRIPT} says Quenlor::VERSION = '${CMAKE_MATCH_1}', but the project "
                      "is version ${VERSION} (CMakeLists.txt): make them the same")
endif()
message(STATUS "${SCRIPT}: Quenlor::VERSION = '${VERSION}', the project's version")
