# vantrel_library(<name> [DEPS <targets>...])
# One static library per source folder: every .cpp of the calling folder (and of its posix/ folder
# on this platform) goes into vantrel_<name>. Includes are by path from src/.
function(vantrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(UNIX)
    file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  else()
    file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp)
  endif()
  list(APPEND sources ${platform_sources})
  if(sources)
    add_library(vantrel_${name} STATIC ${sources})
    target_include_directories(vantrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vantrel_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(vantrel_${name} INTERFACE)
    target_include_directories(vantrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vantrel_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vantrel_tests(<folder> [DEPS <targets>...] [LABELS <label>])
# Builds every *_test.cpp of tests/<folder> into one GoogleTest program and registers its cases.
function(vantrel_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  string(REPLACE "/" "_" name ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE vantrel_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # One label per program: gtest_discover_tests would split a list of labels into separate properties.
  set(labels unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 labels)
  endif()
  set(shared)
  if(labels STREQUAL "upscaler")
    # The real upscaler keeps every core busy on lavapipe: one such test at a time, with slots of its own.
    set(shared RESOURCE_LOCK real_upscaler PROCESSORS 4)
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" ENVIRONMENT "${VANTREL_TEST_ENV}" TIMEOUT 600 ${shared})
endfunction()
