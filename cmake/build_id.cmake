# TARNWICK_BUILD: empty for a release (HEAD carries the tag v<version>), else
# "commit <short id>", so `tarnwick --version` tells a release from any other
# build. Outside a git checkout nothing can be told, and it stays empty.
set(TARNWICK_BUILD "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _tw_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _tw_rc ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} tag --points-at HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _tw_tags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" _tw_tags "${_tw_tags}")
  if(_tw_rc EQUAL 0 AND NOT "v${PROJECT_VERSION}" IN_LIST _tw_tags)
    set(TARNWICK_BUILD "commit ${_tw_commit}")
  endif()
  # A new commit or checkout configures again, so the id follows HEAD.
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path logs/HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _tw_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_tw_head_log)
    get_filename_component(_tw_head_log ${_tw_head_log} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    if(EXISTS ${_tw_head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tw_head_log})
    endif()
  endif()
endif()
