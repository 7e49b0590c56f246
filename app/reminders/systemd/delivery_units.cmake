# cmake -DUNIT_DIR=<folder> -DPROGRAM=<orvanta-notify's path> -P this, or
# included with both set: writes the deliverer's service and its timer,
# whose moment a drop-in of the user's sets.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../platform/systemd/exec_start.cmake)
orvanta_exec_start(UNIT_PROGRAM "${PROGRAM}")
file(MAKE_DIRECTORY ${UNIT_DIR})
foreach(kind service timer)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/notifications.${kind}.in
    ${UNIT_DIR}/org.orvanta.Orvanta.Notifications.${kind} @ONLY)
endforeach()
