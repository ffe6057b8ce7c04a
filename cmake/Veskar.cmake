# Shared build settings and the two helpers every folder uses.

add_library(veskar_warnings INTERFACE)
target_compile_options(veskar_warnings INTERFACE -Wall -Wextra -Wpedantic
  # Shortest and fixed-point float texts must come out bit-exact: no fused multiply-adds.

  -ffp-contract=off)
if(VESKAR_WERROR)
  target_compile_options(veskar_warnings INTERFACE -Werror)
endif()

# veskar_add_library(NAME <target> [PUBLIC <targets>...] [PRIVATE <targets>...])
# One static library per folder, built from every .cpp in it. PUBLIC names the libraries its
# headers include, PRIVATE those only its .cpp files include (scripts/check-deps holds to it).
function(veskar_add_library)
  cmake_parse_arguments(ARG "" "NAME" "PUBLIC;PRIVATE;DEPS" ${ARGN})
  if(ARG_DEPS)
    message(FATAL_ERROR "veskar_add_library(${ARG_NAME}): DEPS is split into PUBLIC and PRIVATE")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} veskar_warnings)
  else()
    if(ARG_PRIVATE)
      message(FATAL_ERROR "veskar_add_library(${ARG_NAME}): headers only, so nothing is PRIVATE")
    endif()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# veskar_add_tests(DEPS <targets>... [LABELS <labels>...])
# One test program per *_test.cpp in the folder; each gtest case becomes a ctest test.
function(veskar_add_tests)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(test_source IN LISTS tests)
    get_filename_component(base ${test_source} NAME_WE)
    set(target "${prefix}_${base}")
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
      veskar_warnings)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(properties TIMEOUT 300)
    if(ARG_LABELS)
      list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ${properties})
  endforeach()
endfunction()

# Compiles a text file into TARGET as `const std::string_view NAME` in NAMESPACE, declared in
# HEADER: one raw string literal, so a text that held the literal's closing delimiter fails to
# compile rather than being cut short. TRIM_FINAL_NEWLINE drops the file's last line break.
function(veskar_embed_text)
  cmake_parse_arguments(ARG "TRIM_FINAL_NEWLINE" "TARGET;FILE;HEADER;NAMESPACE;NAME" "" ${ARGN})
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FILE} VESKAR_EMBED_TEXT)
  if(ARG_TRIM_FINAL_NEWLINE)
    string(REGEX REPLACE "\n$" "" VESKAR_EMBED_TEXT "${VESKAR_EMBED_TEXT}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_FILE})
  set(VESKAR_EMBED_HEADER ${ARG_HEADER})
  set(VESKAR_EMBED_NAMESPACE ${ARG_NAMESPACE})
  set(VESKAR_EMBED_NAME ${ARG_NAME})
  get_filename_component(stem ${ARG_FILE} NAME_WE)
  get_filename_component(suffix ${ARG_FILE} LAST_EXT)
  string(REPLACE "." "" suffix "${suffix}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${stem}_${suffix}.cpp)
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT [=[
#include "@VESKAR_EMBED_HEADER@"
namespace @VESKAR_EMBED_NAMESPACE@ {
const std::string_view @VESKAR_EMBED_NAME@ = R"veskar_embedded(@VESKAR_EMBED_TEXT@)veskar_embedded";
}  // namespace @VESKAR_EMBED_NAMESPACE@
]=])
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()
