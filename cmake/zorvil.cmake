# zorvil_package(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds engine/<name>/*.cpp (all but *_test.cpp) into the static library
# zorvil_<name>, and the *_test.cpp files into the test program
# zorvil_<name>_tests.
function(zorvil_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(zorvil_${name} STATIC ${lib_sources})
    target_include_directories(zorvil_${name} PUBLIC ${CMAKE_SOURCE_DIR}/engine)
    target_link_libraries(zorvil_${name} PUBLIC ${PKG_DEPS})
  else()
    add_library(zorvil_${name} INTERFACE)
    target_include_directories(zorvil_${name} INTERFACE ${CMAKE_SOURCE_DIR}/engine)
    target_link_libraries(zorvil_${name} INTERFACE ${PKG_DEPS})
  endif()

  # The folder's tests in one program, zorvil_<name>_tests; a few stay
  # programs of their own (test_programs.cmake).
  zorvil_split_alone(${name} "${test_sources}" batched alone)
  set(programs "")
  if(batched)
    set(exe zorvil_${name}_tests)
    add_executable(${exe} ${batched})
    zorvil_unity_tests(${exe} ${batched})
    list(APPEND programs ${exe})
  endif()
  foreach(src ${alone})
    get_filename_component(stem ${src} NAME_WE)
    zorvil_test_name(${name} ${stem} exe)
    add_executable(${exe} ${src})
    list(APPEND programs ${exe})
  endforeach()
  foreach(exe ${programs})
    target_link_libraries(${exe} PRIVATE zorvil_${name} ${PKG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      ZORVIL_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
  endforeach()
endfunction()
