# Writes build/dependency_map.cmake: every library target with its folder, the files it is
# built from (its sources and the headers beside them) and the libraries it declares, PUBLIC
# and PRIVATE apart. scripts/check-deps compares that with what the files include; the
# check_deps test runs it, so the declarations cannot drift from the code.
#
# Read from the targets themselves, not from the CMakeLists text, so a dependency added by
# any means counts.

function(veskar_collect_libraries dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # veskar_warnings carries flags, and fuzz_replay_main is the fuzz programs' driver, not
    # its folder's library.
    if(type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$"
        AND NOT target MATCHES "^(veskar_warnings|fuzz_replay_main)$")
      set_property(GLOBAL APPEND PROPERTY VESKAR_LIBRARIES ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    veskar_collect_libraries(${subdir})
  endforeach()
endfunction()

function(veskar_write_dependency_map out)
  veskar_collect_libraries(${PROJECT_SOURCE_DIR})
  get_property(libraries GLOBAL PROPERTY VESKAR_LIBRARIES)
  set(text "# Written by cmake/DependencyMap.cmake at configure time; read by scripts/check-deps.\n")
  string(APPEND text "set(VESKAR_ROOT \"${PROJECT_SOURCE_DIR}\")\n")
  string(APPEND text "set(VESKAR_LIBRARIES \"${libraries}\")\n")
  foreach(lib IN LISTS libraries)
    get_target_property(dir ${lib} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    get_target_property(type ${lib} TYPE)

    set(files)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(sources ${lib} SOURCES)
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        if(NOT IS_ABSOLUTE ${source})
          set(source ${dir}/${source})
        endif()
        list(APPEND files ${source})
      endforeach()
    endif()
    file(GLOB headers ${dir}/*.h)
    list(APPEND files ${headers})
    list(REMOVE_DUPLICATES files)

    # INTERFACE_LINK_LIBRARIES holds the PUBLIC ones and, for a static library, the PRIVATE
    # ones again wrapped in $<LINK_ONLY:...> so they still link.
    get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
    set(public)
    foreach(dep IN LISTS interface)
      if(dep AND NOT dep MATCHES "^\\$<LINK_ONLY:")
        list(APPEND public ${dep})
      endif()
    endforeach()
    set(private)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${lib} LINK_LIBRARIES)
      foreach(dep IN LISTS linked)
        if(dep AND NOT dep STREQUAL "veskar_warnings" AND NOT dep IN_LIST public)
          list(APPEND private ${dep})
        endif()
      endforeach()
    endif()

    string(APPEND text "set(${lib}_folder \"${folder}\")\n")
    string(APPEND text "set(${lib}_files \"${files}\")\n")
    string(APPEND text "set(${lib}_public \"${public}\")\n")
    string(APPEND text "set(${lib}_private \"${private}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
endfunction()
