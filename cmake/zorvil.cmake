# zorvil_package(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds engine/<name>/*.cpp (all but *_test.cpp) into the static library
# zorvil_<name>, and each *_test.cpp into its own test program.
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

  # One test program per *_test.cpp, so one broken test file stops no other.
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${name}_${stem})
    if(stem STREQUAL "${name}_test")
      set(exe ${stem})
    endif()
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE zorvil_${name} ${PKG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE
      ZORVIL_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    # The programs that put the engine under load run alone: with the
    # rest of the suite beside them they measure the machine instead.
    set(serial FALSE)
    if(exe STREQUAL "main_fair_lock_test" OR exe STREQUAL "main_load_test")
      set(serial TRUE)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} RUN_SERIAL ${serial})
  endforeach()
endfunction()
