# One static library per source folder. Sources are collected from the folder itself (not from its
# sub-folders, which are targets of their own), so adding a file needs no edit here.
add_library(velnar_warnings INTERFACE)
target_compile_options(velnar_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)

function(velnar_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose code is not written yet still takes its place in the chain.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE velnar_warnings)
  if(VELNAR_TEST_BUILD)
    target_compile_definitions(${name} PUBLIC VELNAR_TEST_BUILD=1)
  endif()
endfunction()

# A file of the repository compiled into `target`, byte for byte, as
# `std::string_view velnar::detail::<function>()`. SCRIPT replaces the plain embedding with one that
# checks the file first (it ends by including embed_file.cmake); ARGS go to that script.
function(velnar_embed_file target file function)
  cmake_parse_arguments(ARG "" "SCRIPT" "ARGS" ${ARGN})
  set(embed_script ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake)
  if(NOT ARG_SCRIPT)
    set(ARG_SCRIPT ${embed_script})
  endif()
  get_filename_component(file_name ${file} NAME)
  string(MAKE_C_IDENTIFIER ${file_name} stem)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DFUNCTION=${function} ${ARG_ARGS}
            -P ${ARG_SCRIPT}
    DEPENDS ${file} ${ARG_SCRIPT} ${embed_script}
    COMMENT "Embedding ${file_name}")
  target_sources(${target} PRIVATE ${output})
endfunction()

# A GoogleTest executable from every .cpp of a test folder, registered with ctest under a label.
function(velnar_test_folder name dir label)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velnar_test_support velnar_test_hosts_guard
                                        GTest::gtest GTest::gmock GTest::gtest_main velnar_warnings)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
endfunction()
