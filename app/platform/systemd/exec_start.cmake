# orvanta_exec_start(<variable> <path>): <path> as the program of a unit's
# ExecStart=, which takes "%" as a specifier and splits on white space.
function(orvanta_exec_start variable path)
  string(REPLACE "%" "%%" program "${path}")
  if(program MATCHES "[ \t\"'\\\\]")
    string(REPLACE "\\" "\\\\" program "${program}")
    string(REPLACE "\"" "\\\"" program "${program}")
    set(program "\"${program}\"")
  endif()
  set(${variable} "${program}" PARENT_SCOPE)
endfunction()
