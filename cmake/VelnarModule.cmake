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
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velnar_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main velnar_warnings)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
endfunction()
