# cmake -DUNIT_DIR=<folder> -DPROGRAM=<Orvanta's path> -P this, or included
# with both set: writes the agents' unit pairs, each service running PROGRAM
# in command-line mode and each timer starting its service at an interval.
cmake_minimum_required(VERSION 3.25)
set(templates ${CMAKE_CURRENT_LIST_DIR})

include(${templates}/exec_start.cmake)
orvanta_exec_start(AGENT_PROGRAM "${PROGRAM}")

file(MAKE_DIRECTORY ${UNIT_DIR})
foreach(agent
    "Sync|60|sync background check|Orvanta background sync"
    "Weather|900|weather check|Orvanta weather checks"
    "Reminders|60|reminders background check|Orvanta reminders")
  string(REPLACE "|" ";" fields "${agent}")
  list(GET fields 0 name)
  list(GET fields 1 AGENT_INTERVAL)
  list(GET fields 2 AGENT_COMMAND)
  list(GET fields 3 AGENT_DESCRIPTION)
  foreach(kind service timer)
    configure_file(${templates}/agent.${kind}.in
      ${UNIT_DIR}/org.orvanta.Orvanta.${name}.${kind} @ONLY)
  endforeach()
endforeach()
