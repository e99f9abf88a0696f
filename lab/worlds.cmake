# SPDX-License-Identifier: MIT
# world_list(NAMES PLAIN_ONLY DIR [INTO FILE]): the names of the worlds under
# DIR in NAMES, and in PLAIN_ONLY those of them that use systemd or are a
# setup of real machines', which the plain build alone runs, as
# lab/world --list tells: it decides what a world is and which names it
# takes, and stops on any other name, naming the folder and the rule.  With
# INTO, its whole listing goes to FILE too, for the tests to read rather
# than ask it again in every process.  A change to the worlds' files is
# picked up at the next build.
#
# cmake -DDIR=FOLDER -P lab/worlds.cmake checks FOLDER's names alone.
function(world_list names_var plain_only_var dir)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" INTO "")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    # Only a build can depend on them: on files that come and go, and on
    # the contents of those there are.
    file(GLOB_RECURSE files LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  endif()
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/world --list ${dir}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE why
                  ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${why}")
  endif()
  if(arg_INTO)
    file(WRITE ${arg_INTO} "${listed}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listed}")
  set(names "")
  set(plain_only "")
  foreach(line IN LISTS lines)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 uses)
    list(APPEND names ${name})
    if(NOT uses STREQUAL "-")
      list(APPEND plain_only ${name})
    endif()
  endforeach()
  list(SORT names)
  set(${names_var} ${names} PARENT_SCOPE)
  set(${plain_only_var} ${plain_only} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  world_list(names plain_only ${DIR})
  message("${names}")
endif()
