# orvanta_package(<folder> [DEPS <targets>...] [QT <components>...]
#                 [TEST_DEPS <targets>...])
#
# Builds app/<folder>/*.cpp (all but *_test.cpp and main.cpp) into the static
# library orvanta_<folder> with AUTOMOC, and the *_test.cpp files into the
# test program orvanta_<folder>_tests with the label "app". A view folder
# app/ui/<name> is the package ui_<name>.
#
# The layer table (orvanta_layers.cmake) decides the links: a headless folder
# links its row's folders and Qt modules of itself; DEPS adds other libraries
# (ICU, Abseil, OpenSSL...) and QT other Qt modules, and configuring fails on
# an app folder or a Qt module the table does not allow the folder. A test
# program gets an offscreen QApplication when the package uses Gui or
# Widgets, a QCoreApplication otherwise.
set(ORVANTA_APP_DIR ${CMAKE_CURRENT_LIST_DIR}/../app)
cmake_path(NORMAL_PATH ORVANTA_APP_DIR)
# Where testing::saveScreenshot writes the pictures of view tests.
set(ORVANTA_SCREENSHOTS ${CMAKE_BINARY_DIR}/screenshots)
# The view folders' tests run once more on an X server of their own when
# there is one.
find_program(ORVANTA_XVFB_RUN xvfb-run)
include(${CMAKE_CURRENT_LIST_DIR}/orvanta_layer_rules.cmake)

function(orvanta_package folder)
  cmake_parse_arguments(PKG "" "" "DEPS;QT;TEST_DEPS" ${ARGN})
  orvanta_layer_row(${folder} row)
  if(NOT row)
    message(FATAL_ERROR "app folder '${folder}' has no row in the layer table "
                        "(cmake/orvanta_layers.cmake)")
  endif()
  set(lib orvanta_${folder})
  set_property(GLOBAL APPEND PROPERTY ORVANTA_PACKAGES ${folder})

  set(qt_components ${PKG_QT})
  if(NOT folder STREQUAL "testing")
    # The test helpers' Qt modules are their mains' alone.
    list(PREPEND qt_components Core ${ORVANTA_LAYER_QT_${row}})
  endif()
  list(REMOVE_DUPLICATES qt_components)
  set(qt_targets "")
  foreach(component ${qt_components})
    list(APPEND qt_targets Qt6::${component})
  endforeach()
  orvanta_layer_links(${folder} own_links)
  set(deps "")
  foreach(other ${own_links})
    list(APPEND deps orvanta_${other})
  endforeach()
  list(APPEND deps ${PKG_DEPS})
  orvanta_check_links(${folder} "${deps};${qt_targets}")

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

  if(lib_sources)
    add_library(${lib} STATIC ${lib_sources} ${headers})
    target_include_directories(${lib} PUBLIC ${ORVANTA_APP_DIR})
    target_link_libraries(${lib} PUBLIC ${deps} ${qt_targets})
    set_target_properties(${lib} PROPERTIES AUTOMOC ON)
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${ORVANTA_APP_DIR})
    target_link_libraries(${lib} INTERFACE ${deps} ${qt_targets})
  endif()

  set(test_main orvanta_testing_main)
  if(("Gui" IN_LIST qt_components OR "Widgets" IN_LIST qt_components)
     AND NOT folder STREQUAL "testing")
    set(test_main orvanta_testing_gui_main)
  endif()

  # The folder's tests in one program, orvanta_<folder>_tests; a few stay
  # programs of their own (test_programs.cmake).
  zorvil_split_alone(${folder} "${test_sources}" batched alone)
  set(programs "")
  if(batched)
    set(exe orvanta_${folder}_tests)
    add_executable(${exe} ${batched})
    zorvil_unity_tests(${exe} ${batched})
    list(APPEND programs ${exe})
  endif()
  foreach(src ${alone})
    get_filename_component(stem ${src} NAME_WE)
    zorvil_test_name(${folder} ${stem} exe)
    add_executable(${exe} ${src})
    list(APPEND programs ${exe})
  endforeach()
  foreach(exe ${programs})
    target_link_libraries(${exe} PRIVATE ${lib} ${PKG_TEST_DEPS} orvanta_testing
                          ${test_main} GTest::gmock GTest::gtest)
    set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    target_compile_definitions(${exe} PRIVATE
      ORVANTA_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
      ZORVIL_API="$<TARGET_FILE:zorvil-api>"
      ORVANTA_SCREENSHOTS="${ORVANTA_SCREENSHOTS}")
    # The real-engine fixture runs the engine the build made.
    add_dependencies(${exe} zorvil-api)
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS app ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endforeach()
  if(folder MATCHES "^ui_" AND ORVANTA_XVFB_RUN)
    # Each test file runs once more on an X server, as <file's name>_xvfb;
    # each looks for a free display from a number of its own, so runs
    # started at once do not race for the same one.
    foreach(src ${test_sources})
      get_filename_component(stem ${src} NAME_WE)
      zorvil_test_name(${folder} ${stem} name)
      set(exe orvanta_${folder}_tests)
      if(src IN_LIST alone)
        set(exe ${name})
      endif()
      zorvil_test_filter(${src} filter)
      get_property(display GLOBAL PROPERTY ORVANTA_XVFB_DISPLAY)
      if(NOT display)
        set(display 140)
      endif()
      math(EXPR next_display "${display} + 10")
      set_property(GLOBAL PROPERTY ORVANTA_XVFB_DISPLAY ${next_display})
      add_test(NAME ${name}_xvfb
        COMMAND ${ORVANTA_XVFB_RUN} -a -n ${display} $<TARGET_FILE:${exe}>
                --gtest_filter=${filter})
      set_tests_properties(${name}_xvfb PROPERTIES LABELS app
        ENVIRONMENT QT_QPA_PLATFORM=xcb)
    endforeach()
  endif()
endfunction()

# Fails configuring when `folder`'s library links an app folder or a Qt
# module that its row in the layer table does not allow.
function(orvanta_check_links folder links)
  orvanta_layer_qt(${folder} allowed_qt)
  foreach(link ${links})
    if(link MATCHES "^orvanta_(.+)$")
      set(other ${CMAKE_MATCH_1})
      orvanta_layer_row(${other} other_row)
      if(other_row)
        orvanta_layer_allows(${folder} ${other} allowed)
        if(NOT allowed)
          message(FATAL_ERROR "orvanta_${folder} links ${link}, which the layer "
                  "table (cmake/orvanta_layers.cmake) does not allow it")
        endif()
      endif()
    elseif(link MATCHES "^Qt6::(.+)$")
      set(module ${CMAKE_MATCH_1})
      if(NOT module IN_LIST allowed_qt)
        message(FATAL_ERROR "orvanta_${folder} links ${link}; the layer table "
                "(cmake/orvanta_layers.cmake) allows it Qt ${allowed_qt}")
      endif()
    endif()
  endforeach()
endfunction()

# Checks again, once every folder is read, what each app library links, also
# by a target_link_libraries() after orvanta_package().
function(orvanta_check_layers)
  get_property(packages GLOBAL PROPERTY ORVANTA_PACKAGES)
  foreach(folder ${packages})
    get_target_property(type orvanta_${folder} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct orvanta_${folder} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface orvanta_${folder} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    orvanta_check_links(${folder} "${links}")
  endforeach()
endfunction()

# The include rules of the layer table, checked over the sources by CTest.
function(orvanta_layer_include_check)
  set(gui_dirs "")
  foreach(module Gui Widgets Svg SvgWidgets OpenGL OpenGLWidgets PrintSupport)
    if(TARGET Qt6::${module})
      get_target_property(dirs Qt6::${module} INTERFACE_INCLUDE_DIRECTORIES)
      foreach(dir ${dirs})
        if(dir MATCHES "/Qt${module}$")
          list(APPEND gui_dirs ${dir})
        endif()
      endforeach()
    endif()
  endforeach()
  string(REPLACE ";" "|" gui_dirs "${gui_dirs}")
  add_test(NAME app_layer_includes
    COMMAND ${CMAKE_COMMAND} -DORVANTA_APP_DIR=${ORVANTA_APP_DIR}
            "-DORVANTA_GUI_DIRS=${gui_dirs}"
            -P ${CMAKE_SOURCE_DIR}/cmake/orvanta_include_check.cmake)
  add_test(NAME app_layer_includes_catch_breaks
    COMMAND ${CMAKE_COMMAND} "-DORVANTA_GUI_DIRS=${gui_dirs}"
            -P ${CMAKE_SOURCE_DIR}/cmake/orvanta_include_check_test.cmake)
  set_tests_properties(app_layer_includes app_layer_includes_catch_breaks
                       PROPERTIES LABELS app)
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
