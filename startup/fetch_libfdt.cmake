# fetch_libfdt(ARCH DIR): Debian's libfdt-dev for ARCH, fetched into DIR by
# tools/fetch-libfdt; afterwards DIR/lib/libfdt.a and DIR/root/usr/include.
function(fetch_libfdt arch dir)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/tools/fetch-libfdt ${arch} ${dir}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not fetch libfdt-dev:${arch} (tools/fetch-libfdt)")
  endif()
endfunction()
