cmake_minimum_required(VERSION 3.25)
# Installs the desktop entry into a fresh prefix, checks the lines that make
# it start the app for orvanta:// links, and lets desktop-file-validate judge
# it.
if(NOT EXISTS "${VALIDATE}")
  message(FATAL_ERROR "desktop-file-validate not found; run scripts/setup")
endif()
set(prefix ${BUILD_DIR}/desktop-file-check)
file(REMOVE_RECURSE ${prefix})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
          --component desktop
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(entry ${prefix}/share/applications/org.orvanta.Orvanta.desktop)
if(NOT EXISTS ${entry})
  message(FATAL_ERROR "not installed: ${entry}")
endif()
file(STRINGS ${entry} lines)
foreach(wanted "Exec=Orvanta %u" "MimeType=x-scheme-handler/orvanta;")
  if(NOT wanted IN_LIST lines)
    message(FATAL_ERROR "missing line: ${wanted}")
  endif()
endforeach()
execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
file(REMOVE_RECURSE ${prefix})
