# The date of this release, for the Debian changelog and the manual pages: SOURCE_DATE_EPOCH when
# set (reproducible builds), else the date of the source's last commit, else today.
#   VARNEL_RELEASE_DATE  RFC 5322, as a Debian changelog wants it: "Tue, 16 Dec 2025 18:07:00 +0000"
#   VARNEL_RELEASE_DAY   ISO 8601, as a manual page's header shows it: "2025-12-16"
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE VARNEL_COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE VARNEL_GIT_RESULT ERROR_QUIET)
  endif()
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND VARNEL_GIT_RESULT EQUAL 0 AND VARNEL_COMMIT_TIME)
  # string(TIMESTAMP) reads the time to format from SOURCE_DATE_EPOCH.
  set(ENV{SOURCE_DATE_EPOCH} ${VARNEL_COMMIT_TIME})
  string(TIMESTAMP VARNEL_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP VARNEL_RELEASE_DAY "%Y-%m-%d" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP VARNEL_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP VARNEL_RELEASE_DAY "%Y-%m-%d" UTC)
endif()
