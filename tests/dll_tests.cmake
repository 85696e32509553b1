# Quenlor.dll cannot run on this machine by itself. A 32-bit Linux test host, run under
# qemu-i386, loads it as the Windows loader does and runs the shared case tables against it; a
# second check reads its export and import tables and its code with the cross tools, a third
# its version resource.
include(ExternalProject)
set(host_dir ${CMAKE_CURRENT_BINARY_DIR}/dll_host)
ExternalProject_Add(quenlor_dll_host
  SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/dll_host
  BINARY_DIR ${host_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i386-linux.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${host_dir}/quenlor_dll_host ${host_dir}/quenlor_dll_version
)

# Once for each vector kernel the emulated CPU can offer; qemu 7.2 emulates AVX2 (its "max" CPU)
# but not AVX-512. The host checks that the CPU offers the kernels named.
add_test(NAME DllRunsInA32BitHost
         COMMAND qemu-i386 -cpu max ${host_dir}/quenlor_dll_host $<TARGET_FILE:quenlor> avx2)
add_test(NAME DllRunsInA32BitHostWithSse2Kernels
         COMMAND qemu-i386 -cpu qemu32 ${host_dir}/quenlor_dll_host $<TARGET_FILE:quenlor> sse2)
# As on Windows before 10, whose IsProcessorFeaturePresent knows nothing of AVX2.
add_test(NAME DllRunsInA32BitHostOnOlderWindows
         COMMAND qemu-i386 -cpu max ${host_dir}/quenlor_dll_host $<TARGET_FILE:quenlor> avx2)
set_tests_properties(DllRunsInA32BitHostOnOlderWindows
                     PROPERTIES ENVIRONMENT QUENLOR_HOST_OLD_WINDOWS=1)
# The 32-bit host on the real CPU, where the kernel runs i386 programs itself (skipped where it
# does not): the widest kernels it has, AVX-512 included, and the AVX2 ones as Windows on an AVX2
# CPU gives them.
set(on_this_cpu ${CMAKE_CURRENT_SOURCE_DIR}/dll_host/on_this_cpu.sh)
add_test(NAME DllRunsInA32BitHostOnThisCpu
         COMMAND ${on_this_cpu} ${host_dir}/quenlor_dll_host $<TARGET_FILE:quenlor>)
add_test(NAME DllRunsInA32BitHostOnThisCpuWithAvx2Kernels
         COMMAND ${on_this_cpu} ${host_dir}/quenlor_dll_host $<TARGET_FILE:quenlor>)
set_tests_properties(DllRunsInA32BitHostOnThisCpu DllRunsInA32BitHostOnThisCpuWithAvx2Kernels
                     PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(DllRunsInA32BitHostOnThisCpuWithAvx2Kernels
                     PROPERTIES ENVIRONMENT QUENLOR_HOST_NO_AVX512=1)
add_test(NAME DllTablesAndCode
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/dll_host/check_dll.sh $<TARGET_FILE:quenlor>
                 ${CMAKE_OBJDUMP})
add_test(NAME DllVersionResource
         COMMAND qemu-i386 ${host_dir}/quenlor_dll_version $<TARGET_FILE:quenlor>
                 ${PROJECT_VERSION})
