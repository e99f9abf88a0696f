# world_list(NAMES SYSTEMD DIR): the names of the worlds under DIR in NAMES,
# and those of them that use systemd in SYSTEMD, as tests/world --list
# tells: it decides what a world is and which names it takes, and stops on
# any other name, naming the folder and the rule.  A new folder is picked
# up at the next build.
#
# cmake -DDIR=FOLDER -P tests/worlds.cmake checks FOLDER's names alone.
function(world_list names_var systemd_var dir)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    # Only a build can depend on the folders.
    file(GLOB folders LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  endif()
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/world --list ${dir}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE why
                  ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${why}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listed}")
  set(names "")
  set(with_systemd "")
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 uses)
    list(APPEND names ${name})
    if(uses STREQUAL "systemd")
      list(APPEND with_systemd ${name})
    endif()
  endforeach()
  list(SORT names)
  set(${names_var} ${names} PARENT_SCOPE)
  set(${systemd_var} ${with_systemd} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  world_list(names with_systemd ${DIR})
  message("${names}")
endif()
