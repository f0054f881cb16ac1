# ko_add_library(<name> [DEPS ...] [PRIVATE_DEPS ...])
# A library made of every .cpp/.c file of the folder it is called from (new files are picked up
# at the next build). A folder with no sources yet becomes an interface library.
function(ko_add_library name)
  cmake_parse_arguments(KO "SHARED" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_src)
    if(KO_SHARED)
      add_library(${name} SHARED ${_src})
    else()
      add_library(${name} STATIC ${_src})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_link_libraries(${name} PUBLIC ${KO_DEPS} PRIVATE ${KO_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KO_DEPS} ${KO_PRIVATE_DEPS})
  endif()
endfunction()

# ko_add_test_folder(<folder> DEPS ... [LOCK name])
# One GoogleTest executable per test folder, made of all its .cpp files; each test case is
# registered with CTest. Tests that draw need an X display (scripts/test runs them under Xvfb).
# LOCK: tests of folders that share the lock never run at the same time (the keyboard focus of
# the X display is one for all its clients, so tests that move it must take turns).
function(ko_add_test_folder folder)
  cmake_parse_arguments(KO "" "LOCK" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  set(_exe ${folder}_tests)
  set(_lock)
  if(KO_LOCK)
    set(_lock RESOURCE_LOCK ${KO_LOCK})
  endif()
  add_executable(${_exe} ${_src})
  target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${_exe} PRIVATE -Wall -Wextra)
  target_link_libraries(${_exe} PRIVATE ${KO_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${_exe} PRIVATE
      KO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/${folder}/fixtures"
      KO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      # The decimal-comma locale scripts/setup compiles (tests/support/CommaLocale.h).
      KO_TEST_LOCALE_DIR="${PROJECT_BINARY_DIR}/locale")
  set_target_properties(${_exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  gtest_discover_tests(${_exe}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT 300 ${_lock})
endfunction()
