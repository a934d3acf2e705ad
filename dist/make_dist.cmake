# Writes the release zip (run by the dist target of dist/CMakeLists.txt, which
# passes every path). Files go in flat, so that Explorer's "Extract All" gives
# one folder with everything beside selftest.cmd.
cmake_minimum_required(VERSION 3.20)

# TEXT with every line ending CR LF.
function(crlf text out)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The user part of README.md: every stretch between a line "<!-- user guide -->"
# and the next line "<!-- end of user guide -->", in order. Markdown images are
# left out: their files are not in the zip.
function(user_guide readme out)
  file(READ "${readme}" rest)
  string(REPLACE "\r\n" "\n" rest "${rest}")
  set(begin_mark "<!-- user guide -->\n")
  set(end_mark "<!-- end of user guide -->\n")
  string(LENGTH "${begin_mark}" begin_length)
  string(LENGTH "${end_mark}" end_length)
  set(text "")
  set(stretches 0)
  while(TRUE)
    string(FIND "${rest}" "${begin_mark}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at "${at} + ${begin_length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "${end_mark}" stop)
    if(stop EQUAL -1)
      message(FATAL_ERROR "${readme}: <!-- user guide --> without <!-- end of user guide --> after it")
    endif()
    string(SUBSTRING "${rest}" 0 ${stop} stretch)
    string(APPEND text "${stretch}\n")
    math(EXPR stop "${stop} + ${end_length}")
    string(SUBSTRING "${rest}" ${stop} -1 rest)
    math(EXPR stretches "${stretches} + 1")
  endwhile()
  if(stretches EQUAL 0)
    message(FATAL_ERROR "${readme}: no user guide between <!-- user guide --> and <!-- end of user guide -->")
  endif()
  string(REGEX REPLACE "(^|\n)!\\[[^\n]*\\]\\([^\n]*\\)\n" "\\1" text "${text}")
  # Blank lines where a stretch ended or an image was: at most one in a row.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  string(REGEX REPLACE "\n+$" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")

# Stripped copies: the build's own files keep their symbols for debugging.
foreach(exe VELDRIX_EXE PROBE_EXE MONITOR_SIM_EXE)
  get_filename_component(name "${${exe}}" NAME)
  execute_process(COMMAND "${STRIP}" -o "${STAGE}/${name}" "${${exe}}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${STRIP} failed on ${${exe}}")
  endif()
endforeach()

# Both guides in UTF-8 with a byte-order mark: Notepad before Windows 10 1903
# reads a file without one in the ANSI code page, and the Japanese (all of
# README-ja.txt, the captions in README.txt) would not show.
string(ASCII 239 187 191 bom)
user_guide("${README}" guide)
crlf("${guide}" guide)
file(WRITE "${STAGE}/README.txt" "${bom}${guide}")

file(READ "${README_JA}" ja)
string(REGEX REPLACE "^${bom}" "" ja "${ja}")
crlf("${ja}" ja)
file(WRITE "${STAGE}/README-ja.txt" "${bom}${ja}")

# cmd reads a batch file with LF line ends wrongly (labels and goto), so CR LF.
foreach(pair "SELFTEST;selftest.cmd" "LICENSE;LICENSE")
  list(GET pair 0 var)
  list(GET pair 1 name)
  file(READ "${${var}}" text)
  crlf("${text}" text)
  file(WRITE "${STAGE}/${name}" "${text}")
endforeach()

set(files VELDRIX.exe probe.exe monitor-sim.exe README.txt README-ja.txt selftest.cmd LICENSE)
get_filename_component(zip_dir "${ZIP}" DIRECTORY)
file(MAKE_DIRECTORY "${zip_dir}")
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip ${files}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not write ${ZIP}")
endif()
file(SIZE "${ZIP}" size)
message(STATUS "${ZIP}: ${size} bytes")
