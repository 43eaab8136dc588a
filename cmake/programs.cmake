# Each program is built from its own folders only: a library of every source file
# below the given folders except the entry point main.cpp, and the program itself.
function(add_program_library target)
  set(sources)
  foreach(dir IN LISTS ARGN)
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(FILTER room_sources EXCLUDE REGEX "/main\\.cpp$")
    list(APPEND sources ${room_sources})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# One test executable per folder of *_test.cpp files, registered with CTest.
function(add_test_folder name dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  # The code under test keeps the build type's flags; the tests' own code
  # needs no optimising, which takes most of the build's time.
  target_compile_options(${name} PRIVATE -O0)
  # Labelled by their program, so that one program's tests can run again alone (ctest -L).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES LABELS ${name})
endfunction()
