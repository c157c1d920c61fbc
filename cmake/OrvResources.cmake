# Resources compiled into a program or module, found at run time by DosGetResource (module, type, id).
#
#   orv_add_resources(<target> <type> <id> <file> [<type> <id> <file> ...])
#
# Types and identifiers are numbers (RT_* values or the program's own types). Files may be produced by
# the build (give their full path and add the producing target as a dependency of <target>); the
# resource data is regenerated whenever a file changes. The target must link the os2 library.
function(orv_add_resources target)
  set(ORV_RESOURCE_GENERATOR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/OrvResourceGen.cmake)
  set(items ${ARGN})
  list(LENGTH items n)
  math(EXPR rem "${n} % 3")
  if(n EQUAL 0 OR NOT rem EQUAL 0)
    message(FATAL_ERROR "orv_add_resources(${target}): arguments come in threes: type id file")
  endif()
  set(files)
  set(entries)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET items ${i} type)
    list(GET items ${j} id)
    list(GET items ${k} file)
    if(NOT type MATCHES "^[0-9]+$" OR NOT id MATCHES "^[0-9]+$")
      message(FATAL_ERROR "orv_add_resources(${target}): type and id must be numbers (got ${type} ${id})")
    endif()
    if(NOT IS_ABSOLUTE ${file})
      set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endif()
    list(APPEND files ${file})
    string(APPEND entries "${type}|${id}|${file}\n")
  endforeach()
  # A target may take several sets (the applet's and the browser viewer's, say): each its own source.
  get_property(sets TARGET ${target} PROPERTY ORV_RESOURCE_SETS)
  if(NOT sets)
    set(sets 0)
  endif()
  math(EXPR next "${sets} + 1")
  set_property(TARGET ${target} PROPERTY ORV_RESOURCE_SETS ${next})
  set(suffix "")
  if(sets GREATER 0)
    set(suffix "_${sets}")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/orv_resources)
  set(listfile ${dir}/${target}${suffix}.list)
  set(out ${dir}/${target}_resources${suffix}.cpp)
  file(MAKE_DIRECTORY ${dir})
  file(GENERATE OUTPUT ${listfile} CONTENT "${entries}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${listfile} -DOUT=${out} -P ${ORV_RESOURCE_GENERATOR}
    DEPENDS ${files} ${listfile} ${ORV_RESOURCE_GENERATOR}
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
