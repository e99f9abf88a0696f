# world_names(VAR DIR): the names of the world folders under DIR, in VAR.
# A name becomes part of ctest entries' names and is passed to tests/world,
# which takes letters, digits, '-' and '_' alone: any other name stops
# configure, naming the folder and the rule, rather than failing its
# entries.  A new folder is picked up at the next build.
#
# cmake -DDIR=FOLDER -P tests/worlds.cmake checks FOLDER's names alone.
function(world_names var dir)
  set(depends CONFIGURE_DEPENDS)
  if(CMAKE_SCRIPT_MODE_FILE)
    set(depends "") # only a build can depend on it
  endif()
  file(GLOB dirs LIST_DIRECTORIES true ${depends} ${dir}/*)
  set(names "")
  foreach(d IN LISTS dirs)
    if(NOT IS_DIRECTORY ${d})
      continue()
    endif()
    get_filename_component(name ${d} NAME)
    if(NOT name MATCHES "^[A-Za-z0-9_-]+$")
      message(FATAL_ERROR "${d}: a world's folder name may hold only letters, digits, "
                          "'-' and '_'; rename it")
    endif()
    list(APPEND names ${name})
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# world_uses_systemd(VAR DIR): whether the world folder DIR runs resolved
# or names systemd's NSS modules, as tests/world tells.
function(world_uses_systemd var dir)
  set(sources "")
  if(EXISTS ${dir}/nsswitch-hosts)
    file(READ ${dir}/nsswitch-hosts sources)
  endif()
  if(EXISTS ${dir}/resolved OR sources MATCHES "(^| )(resolve|myhostname)( |\n|$)")
    set(${var} ON PARENT_SCOPE)
  else()
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  world_names(names ${DIR})
  message("${names}")
endif()
