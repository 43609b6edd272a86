# Cross builds: a header-only library is the build machine's copy, but its parent /usr/include must
# not be searched (the C library's headers there would shadow the target's): its folder alone is
# exposed, through a link in the build tree.
function(varnel_host_headers target scope folder header)
  find_path(VARNEL_${folder}_PARENT ${folder}/${header} PATHS /usr/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(include ${CMAKE_BINARY_DIR}/host-include)
  file(MAKE_DIRECTORY ${include})
  if(NOT EXISTS ${include}/${folder})  # made once, for the first library that asks
    file(CREATE_LINK ${VARNEL_${folder}_PARENT}/${folder} ${include}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} SYSTEM ${scope} ${include})
endfunction()
