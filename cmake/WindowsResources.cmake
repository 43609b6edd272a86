# The resources every Windows program of the project carries, made from one template:
#   - a version resource (VERSIONINFO) with the product and file version from project(VERSION),
#     the company, product, description and original file name, as Explorer's Properties show;
#   - the application manifest for the target's processor (amd64 or x86): the manifest's
#     requestedExecutionLevel also keeps 32-bit Windows from taking a program whose description
#     speaks of updating for an installer that needs administrator rights.
#
#   varnel_windows_resources(TARGET DESCRIPTION "text" MANIFEST template.manifest.in [ICON file.ico])
#
# ICON gives a program that has no icon of its own one (resource 1), for Explorer to show.
# The manifest template may use @VARNEL_MANIFEST_ARCH@ and @PROJECT_VERSION@.
set(VARNEL_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(VARNEL_MANIFEST_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(VARNEL_MANIFEST_ARCH x86)
else()
  message(FATAL_ERROR "No Windows manifest architecture for '${CMAKE_SYSTEM_PROCESSOR}'")
endif()

set(VARNEL_COMPANY "MAVO")
set(VARNEL_PRODUCT "Varnel")
# The copyright notice of LICENSE, word for word: the winget manifest carries the same line
# (scripts/package_windows.sh).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE VARNEL_COPYRIGHT REGEX "^Copyright \\(c\\) "
     LIMIT_COUNT 1)
if(NOT VARNEL_COPYRIGHT)
  message(FATAL_ERROR "No copyright line in LICENSE")
endif()

function(varnel_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION;MANIFEST;ICON" "")
  if(NOT ARG_DESCRIPTION OR NOT ARG_MANIFEST)
    message(FATAL_ERROR "varnel_windows_resources(${target}): DESCRIPTION and MANIFEST are needed")
  endif()
  set(VARNEL_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
  set(VARNEL_INTERNAL_NAME "${target}")
  set(VARNEL_ORIGINAL_FILENAME "${target}.exe")
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${ARG_MANIFEST} ${manifest} @ONLY)
  set(VARNEL_MANIFEST_FILE ${manifest})
  set(VARNEL_ICON_RESOURCE "")
  set(depends ${manifest})
  if(ARG_ICON)
    set(VARNEL_ICON_RESOURCE "1 ICON \"${ARG_ICON}\"")
    list(APPEND depends ${ARG_ICON})
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${VARNEL_WINDOWS_RESOURCES_DIR}/version_info.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
