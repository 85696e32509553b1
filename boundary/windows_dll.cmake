# Quenlor.dll, freestanding: no C runtime start-up code, its own load-notification handler as the
# entry point, and imports from msvcrt.dll limited to msvcrt_imports.def.
set(msvcrt_imports ${CMAKE_CURRENT_BINARY_DIR}/libquenlor_msvcrt.a)
add_custom_command(
  OUTPUT ${msvcrt_imports}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_CURRENT_SOURCE_DIR}/msvcrt_imports.def
          --output-lib libquenlor_msvcrt.a
  DEPENDS msvcrt_imports.def
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM
)
add_custom_target(quenlor_msvcrt_imports DEPENDS ${msvcrt_imports})

# The version resource, compiled by windres from relative names so that no build folder path
# reaches the DLL.
configure_file(version.rc.in version.rc @ONLY)
set(version_resource ${CMAKE_CURRENT_BINARY_DIR}/version_resource.o)
add_custom_command(
  OUTPUT ${version_resource}
  COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff --input=version.rc
          --output=version_resource.o
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/version.rc
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM
)

add_library(quenlor SHARED
  $<TARGET_OBJECTS:quenlor_boundary>
  $<TARGET_OBJECTS:quenlor_resample>
  windows_dll.cpp
  quenlor.def
  ${version_resource}
)
target_include_directories(quenlor PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(quenlor PROPERTIES
  PREFIX "" OUTPUT_NAME Quenlor RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(quenlor quenlor_msvcrt_imports)
target_link_options(quenlor PRIVATE
  -nostdlib -nostartfiles
  -Wl,--entry,_QuenlorLoadNotification@12
  -Wl,--no-insert-timestamp
)
# kernel32.dll, in every Windows process, answers IsProcessorFeaturePresent. libgcc is static: it
# only supplies helpers the compiler itself calls, if any.
target_link_libraries(quenlor PRIVATE ${msvcrt_imports} kernel32 gcc)
