# One test program per folder: a folder's *_test.cpp files link into one
# program whose sources compile in unity batches, so the standard, Abseil,
# GoogleTest and Qt headers are read and their templates generated once per
# batch instead of once per file. CTest still sees every test by its own
# Suite.Name.

# These test files stay programs of their own, under their file's name: the
# thread-sanitizer pass builds only them (the Makefile's TSAN_TESTS).
set(ZORVIL_ALONE_TESTS
  pool_test heap_test api_http_server_test record_parallel_whole_file_test
  check_parallel_test core_async_test engine_backend_test
  engine_snapshot_reader_test api_shared_reads_test
  taskquery_model_threads_test store_create_together_test)

# Test files larger than this compile alone: their own code dominates, and
# alone they build beside the batches instead of lengthening one.
set(ZORVIL_UNITY_ALONE_BYTES 60000)

# A batch of several test files takes up to ~1.2 GiB to compile (the largest
# single file ~1.8 GiB): bound how many compile at once by the machine's
# memory as well as its cores.
cmake_host_system_information(RESULT zorvil_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR zorvil_test_jobs "${zorvil_mem_mib} / 1536")
if(zorvil_test_jobs LESS 2)
  set(zorvil_test_jobs 2)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS zorvil_test_compile=${zorvil_test_jobs})

# zorvil_test_name(<prefix> <stem> <out>): the program name a test file of
# its own had, e.g. store_rejoin_test, or pool_test for pool/pool_test.cpp.
function(zorvil_test_name prefix stem out)
  if(stem STREQUAL "${prefix}_test")
    set(${out} ${stem} PARENT_SCOPE)
  else()
    set(${out} ${prefix}_${stem} PARENT_SCOPE)
  endif()
endfunction()

# zorvil_split_alone(<prefix> <sources> <batched_out> <alone_out>)
function(zorvil_split_alone prefix sources batched_out alone_out)
  set(batched "")
  set(alone "")
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    zorvil_test_name(${prefix} ${stem} exe)
    if(exe IN_LIST ZORVIL_ALONE_TESTS)
      list(APPEND alone ${src})
    else()
      list(APPEND batched ${src})
    endif()
  endforeach()
  set(${batched_out} ${batched} PARENT_SCOPE)
  set(${alone_out} ${alone} PARENT_SCOPE)
endfunction()

# zorvil_margin_lines(<source> <out>): the lines that start at the left
# margin with a letter or '#', with the characters a CMake list treats
# specially replaced (';' by '@', brackets by parentheses: a raw-string
# fixture may open a bracket it closes lines later).
function(zorvil_margin_lines src out)
  file(READ ${src} text)
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "@" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REGEX MATCHALL "\n[A-Za-z#][^\n]*" lines "\n${text}")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

# zorvil_test_names(<source> <defs_out> <uses_out>): what a test file
# declares at the left margin. Google style does not indent namespace
# bodies, so these are its namespace-scope names: <defs_out> the names it
# defines (helpers, fixtures, constants, macros), <uses_out> name=target
# pairs of its using-declarations and aliases, which two files may repeat
# alike.
function(zorvil_test_names src defs_out uses_out)
  zorvil_margin_lines(${src} lines)
  set(defs "")
  set(uses "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    set(name "")
    if(line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|namespace|template|#include|#if|#endif|#else|#pragma|extern)[ (<]")
      continue()
    elseif(line MATCHES "^using namespace ")
      continue()
    elseif(line MATCHES "^using ([A-Za-z_0-9]+) *= *([^@]*)@")
      string(MD5 target "${CMAKE_MATCH_2}")
      list(APPEND uses "${CMAKE_MATCH_1}=${target}")
      continue()
    elseif(line MATCHES "^using :*([A-Za-z_0-9:]*::([A-Za-z_0-9]+)) *@")
      string(MD5 target "${CMAKE_MATCH_1}")
      list(APPEND uses "${CMAKE_MATCH_2}=${target}")
      continue()
    elseif(line MATCHES "^#define ([A-Za-z_0-9]+)")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "^enum class ([A-Za-z_0-9]+)")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "^(class|struct|union|enum) ([A-Za-z_0-9]+)")
      set(name ${CMAKE_MATCH_2})
    elseif(line MATCHES "^[A-Z][A-Z_0-9]*\\(")
      # A macro used at namespace scope (a matcher, a metatype, a suite's
      # instantiation): the same use twice is the clash.
      string(MD5 name "${line}")
    elseif(line MATCHES "^([A-Za-z_][A-Za-z_0-9]*)\\(")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "[ &*]([A-Za-z_][A-Za-z_0-9]*) *(\\(|=|\\{|@)")
      set(name ${CMAKE_MATCH_1})
    endif()
    if(NOT name STREQUAL "")
      list(APPEND defs ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES defs)
  list(REMOVE_DUPLICATES uses)
  set(${defs_out} ${defs} PARENT_SCOPE)
  set(${uses_out} ${uses} PARENT_SCOPE)
endfunction()

# zorvil_unity_tests(<program> <sources>...): puts the program's test files
# into batches of up to six, in file order, so that no two files in a batch
# define the same name or alias one differently. The largest files compile
# alone.
function(zorvil_unity_tests exe)
  set_target_properties(${exe} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE GROUP
    JOB_POOL_COMPILE zorvil_test_compile)
  # GCC warns of a header's type holding a type of an anonymous namespace
  # unless the header is the main file. A batch includes its test files, so
  # every coroutine frame over a test's own types would be reported; each
  # test file is still in one translation unit only.
  target_compile_options(${exe} PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set(batches 0)
  foreach(src ${ARGN})
    file(SIZE ${src} size)
    if(size GREATER ZORVIL_UNITY_ALONE_BYTES)
      continue()
    endif()
    zorvil_test_names(${src} defs uses)
    set(chosen "")
    set(b 0)
    while(b LESS batches AND chosen STREQUAL "")
      set(free FALSE)
      if(count_${b} LESS 6)
        set(free TRUE)
        foreach(name ${defs})
          if(DEFINED def_${b}_${name} OR DEFINED use_${b}_${name})
            set(free FALSE)
            break()
          endif()
        endforeach()
      endif()
      if(free)
        foreach(pair ${uses})
          string(REPLACE "=" ";" pair "${pair}")
          list(GET pair 0 name)
          list(GET pair 1 target)
          if(DEFINED def_${b}_${name} OR
             (DEFINED use_${b}_${name} AND NOT use_${b}_${name} STREQUAL target))
            set(free FALSE)
            break()
          endif()
        endforeach()
      endif()
      if(free)
        set(chosen ${b})
      endif()
      math(EXPR b "${b} + 1")
    endwhile()
    if(chosen STREQUAL "")
      set(chosen ${batches})
      set(count_${chosen} 0)
      math(EXPR batches "${batches} + 1")
    endif()
    math(EXPR count_${chosen} "${count_${chosen}} + 1")
    foreach(name ${defs})
      set(def_${chosen}_${name} TRUE)
    endforeach()
    foreach(pair ${uses})
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 name)
      list(GET pair 1 target)
      set(use_${chosen}_${name} ${target})
    endforeach()
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${exe}_${chosen})
  endforeach()
endfunction()

# zorvil_test_filter(<source> <out>): a gtest filter for the tests one file
# defines (plain, fixture, parameterised and typed suites).
function(zorvil_test_filter src out)
  zorvil_margin_lines(${src} lines)
  set(suites "")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line MATCHES "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\( *([A-Za-z0-9_]+)")
      list(APPEND suites ${CMAKE_MATCH_2})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(filter "")
  foreach(suite ${suites})
    string(APPEND filter "${suite}.*:*/${suite}.*:${suite}/*:")
  endforeach()
  string(REGEX REPLACE ":$" "" filter "${filter}")
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()
