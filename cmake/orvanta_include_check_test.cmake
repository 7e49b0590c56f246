# cmake -DORVANTA_GUI_DIRS=<dir|dir...> -P this
#
# The include check over testdata/layer_breaks, which breaks each rule once:
# it must fail and name every break.
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${CMAKE_COMMAND}
          -DORVANTA_APP_DIR=${CMAKE_CURRENT_LIST_DIR}/testdata/layer_breaks
          "-DORVANTA_GUI_DIRS=${ORVANTA_GUI_DIRS}"
          -P ${CMAKE_CURRENT_LIST_DIR}/orvanta_include_check.cmake
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed sources that break the rules")
endif()
foreach(expected
    "core/widget.h: includes <QWidget>"
    "core/widget.h: includes <QtGui/QImage>"
    "core/widget.h: includes engine/packet.h, which the layer table does not let core use"
    "engine/reach.cpp: includes core/internal/detail.h, internal to core"
    "engine/reach.cpp: uses core::internal"
    "sync/named.cpp: namespace orvanta::engine in the folder of orvanta::sync"
    "testing/helper.h: includes reminders/reminder_center.h, which the layer table does not let testing use")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${expected}\":\n${output}")
  endif()
endforeach()
foreach(allowed "sync/link_state.h" "testing/fake_center.h")
  string(FIND "${output}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check refused an include the table allows:\n${output}")
  endif()
endforeach()
