# The libraries of the signed bundle: libzip (with zlib) for the archive, libgcrypt (with
# libgpg-error) for SHA-256 and Ed25519. Gives the targets varnel::zip and varnel::gcrypt.
#
# Linux: Debian's packages (scripts/deps.sh). MinGW: Debian's libgcrypt built for MinGW
# (libgcrypt-mingw-w64-dev), and zlib and libzip built from Debian's own sources by
# scripts/mingw_zip_libs.sh into the build tree, once per architecture, at the first configure.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(VARNEL_MINGW_LIBS ${PROJECT_SOURCE_DIR}/build/mingw-libs/${VARNEL_MINGW_PREFIX}
      CACHE PATH "zlib and libzip built for this MinGW target")
  if(NOT EXISTS ${VARNEL_MINGW_LIBS}/lib/libzip.a OR NOT EXISTS ${VARNEL_MINGW_LIBS}/lib/libz.a)
    message(STATUS "Building zlib and libzip for ${VARNEL_MINGW_PREFIX} (once)")
    execute_process(
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/mingw_zip_libs.sh ${VARNEL_MINGW_PREFIX}
              ${VARNEL_MINGW_LIBS}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "zlib and libzip for ${VARNEL_MINGW_PREFIX} could not be built")
    endif()
  endif()
  add_library(varnel_zip INTERFACE)
  target_include_directories(varnel_zip SYSTEM INTERFACE ${VARNEL_MINGW_LIBS}/include)
  target_link_libraries(varnel_zip INTERFACE ${VARNEL_MINGW_LIBS}/lib/libzip.a
                                             ${VARNEL_MINGW_LIBS}/lib/libz.a)
  target_compile_definitions(varnel_zip INTERFACE ZIP_STATIC)  # no dllimport
  find_library(VARNEL_GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
  find_library(VARNEL_GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  add_library(varnel_gcrypt INTERFACE)
  target_link_libraries(varnel_gcrypt INTERFACE ${VARNEL_GCRYPT_LIBRARY}
                                                ${VARNEL_GPG_ERROR_LIBRARY} ws2_32)
else()
  # pkg-config, not libzip's CMake package: Debian's names the zip tools, which libzip-dev does
  # not install.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VARNEL_LIBZIP REQUIRED IMPORTED_TARGET libzip)
  pkg_check_modules(VARNEL_LIBGCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(varnel_zip INTERFACE)
  target_link_libraries(varnel_zip INTERFACE PkgConfig::VARNEL_LIBZIP)
  add_library(varnel_gcrypt INTERFACE)
  target_link_libraries(varnel_gcrypt INTERFACE PkgConfig::VARNEL_LIBGCRYPT)
endif()
add_library(varnel::zip ALIAS varnel_zip)
add_library(varnel::gcrypt ALIAS varnel_gcrypt)
