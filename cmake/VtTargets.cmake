# Every folder under src/ is one static library whose sources are found by glob,
# so adding a file (or a test) never needs an edit here or in the folder.

# vt_add_library(<name> [SUBDIRS <dir>...] [DEPS <target>...] [TEST_DEPS <target>...])
#   Sources: *.cpp of the calling folder and of each SUBDIR, minus *_test.cpp.
#   Tests:   every *_test.cpp found the same way, in one program <name>_tests.
function(vt_add_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS;TEST_DEPS" ${ARGN})

  set(patterns "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(dir IN LISTS ARG_SUBDIRS)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  endforeach()
  file(GLOB all_sources CONFIGURE_DEPENDS ${patterns})

  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A folder of headers only still gives a target others can link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  if(VT_BUILD_TESTS AND tests)
    vt_add_test_program(${name}_tests SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# vt_add_test_program(<name> SOURCES <file>... [DEPS <target>...])
function(vt_add_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/test_lock_ranks.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vt_common GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VT_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    VT_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    VT_SHARED_DIR="${VT_SHARED_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DISCOVERY_MODE PRE_TEST)
endfunction()
