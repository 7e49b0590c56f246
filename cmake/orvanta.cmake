# orvanta_package(<folder> [DEPS <targets>...] [QT <components>...]
#                 [TEST_DEPS <targets>...])
#
# Builds app/<folder>/*.cpp (all but *_test.cpp and main.cpp) into the static
# library orvanta_<folder> with AUTOMOC, linked with DEPS and Qt6::<component>
# for each QT component, and each *_test.cpp into its own test program with
# the label "app". A test program gets an offscreen QApplication when the
# package uses Gui or Widgets, a QCoreApplication otherwise.
function(orvanta_package folder)
  cmake_parse_arguments(PKG "" "" "DEPS;QT;TEST_DEPS" ${ARGN})
  set(qt_targets "")
  foreach(component ${PKG_QT})
    list(APPEND qt_targets Qt6::${component})
  endforeach()

  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(lib_sources "")
  set(test_sources "")
  foreach(src ${all_sources})
    get_filename_component(file_name ${src} NAME)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT file_name STREQUAL "main.cpp")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set(lib orvanta_${folder})
  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources} ${headers})
    target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR}/app)
    target_link_libraries(${lib} PUBLIC ${PKG_DEPS} ${qt_targets})
    set_target_properties(${lib} PROPERTIES AUTOMOC ON)
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_SOURCE_DIR}/app)
    target_link_libraries(${lib} INTERFACE ${PKG_DEPS} ${qt_targets})
  endif()

  set(test_main orvanta_testing_main)
  if("Gui" IN_LIST PKG_QT OR "Widgets" IN_LIST PKG_QT)
    set(test_main orvanta_testing_gui_main)
  endif()

  # One test program per *_test.cpp, so one broken test file stops no other.
  foreach(src ${test_sources})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    if(stem STREQUAL "${folder}_test")
      set(exe ${stem})
    endif()
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${lib} ${PKG_TEST_DEPS} orvanta_testing
                          ${test_main} GTest::gmock GTest::gtest)
    set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    target_compile_definitions(${exe} PRIVATE
      ORVANTA_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS app ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endforeach()
endfunction()

# Puts the engine beside Orvanta in the build folder and installs it where
# Orvanta looks for it. Deferred to the end of the top-level folder, since the
# engine's folder may be read before or after the app's.
function(orvanta_bundle_engine)
  if(NOT TARGET zorvil-api OR NOT TARGET Orvanta)
    return()
  endif()
  add_custom_target(orvanta-engine-link ALL
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:zorvil-api>
            $<TARGET_FILE_DIR:Orvanta>/zorvil-api
    DEPENDS zorvil-api Orvanta
    VERBATIM)
  install(TARGETS zorvil-api RUNTIME DESTINATION libexec/orvanta)
endfunction()
