# veskar_embed_files(TARGET <lib> SYMBOL <name> ROOT <dir> FILES <abs paths>...
#                    [NAMESPACE <namespace>] [EXTRA <rel>=<abs path>...])
# Compiles the files into <lib> as a table `std::span<const File> <name>()`
# (services/native/static/embedded.h) in NAMESPACE, by default veskar::native::static_files
# (a library other than native_static names its own), recorded by their path relative to ROOT;
# EXTRA entries name their recorded path themselves. Edits to any file rebuild it.
include_guard(GLOBAL)

if(NOT TARGET veskar_embedgen)
  add_executable(veskar_embedgen ${CMAKE_CURRENT_LIST_DIR}/embedgen/embedgen.cpp)
  target_include_directories(veskar_embedgen PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(veskar_embedgen PRIVATE OpenSSL::Crypto veskar_warnings)
  set_target_properties(veskar_embedgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR}/tools)
endif()

function(veskar_embed_files)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;ROOT;NAMESPACE" "FILES;EXTRA" ${ARGN})
  set(namespace_args)
  if(ARG_NAMESPACE)
    set(namespace_args --namespace ${ARG_NAMESPACE})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.cpp)
  set(args)
  set(deps)
  foreach(file IN LISTS ARG_FILES)
    file(RELATIVE_PATH rel ${ARG_ROOT} ${file})
    list(APPEND args "${rel}=${file}")
    list(APPEND deps ${file})
  endforeach()
  foreach(pair IN LISTS ARG_EXTRA)
    string(FIND "${pair}" "=" eq)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 source)
    list(APPEND args "${pair}")
    list(APPEND deps ${source})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND veskar_embedgen --out ${out} --symbol ${ARG_SYMBOL} ${namespace_args} ${args}
    DEPENDS veskar_embedgen ${deps}
    COMMENT "Embedding ${ARG_SYMBOL}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()
