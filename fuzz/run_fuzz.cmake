# Runs one libFuzzer target as its CTest test:
#   cmake -D FUZZER=exe -D TARGET=name -D MAX_LEN=n -D FUZZ_DIR=fuzz/ -D WORK_DIR=build/native -P run_fuzz.cmake
# Known bad inputs (FUZZ_DIR/regressions/TARGET/) run once first; then the fuzzer
# runs for $ENV{VELDRIX_FUZZ_SECONDS} (20 by default) from the seeds and from
# what earlier runs found (WORK_DIR/corpus/TARGET). Prints
# "fuzz TARGET: N runs, S s, no crash", or fails with the log's tail on a crash,
# a sanitizer report or a broken invariant; the input that did it is kept in
# WORK_DIR/artifacts/TARGET/.
set(seconds 20)
if(DEFINED ENV{VELDRIX_FUZZ_SECONDS})
  set(seconds $ENV{VELDRIX_FUZZ_SECONDS})
endif()
set(work ${WORK_DIR}/corpus/${TARGET})
set(artifacts ${WORK_DIR}/artifacts/${TARGET})
set(log ${WORK_DIR}/${TARGET}.log)
file(MAKE_DIRECTORY ${work} ${artifacts})
set(options -max_len=${MAX_LEN} -rss_limit_mb=2048 -timeout=30 -artifact_prefix=${artifacts}/)
if(EXISTS ${FUZZ_DIR}/dict/${TARGET}.dict)
  list(APPEND options -dict=${FUZZ_DIR}/dict/${TARGET}.dict)
endif()

# Fails the test when the run exited non-zero or its log shows a failure.
function(check_run rc)
  file(READ ${log} text)
  if(rc EQUAL 0 AND NOT text MATCHES "INVARIANT FAILED|ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|ERROR: libFuzzer|==ERROR")
    return()
  endif()
  string(LENGTH "${text}" length)
  if(length GREATER 4000)
    math(EXPR from "${length} - 4000")
    string(SUBSTRING "${text}" ${from} -1 text)
  endif()
  file(GLOB found LIST_DIRECTORIES false ${artifacts}/*)
  message("${text}")
  message(FATAL_ERROR "fuzz ${TARGET}: FAILED (exit ${rc}); log: ${log}\n"
                      "inputs that failed (keep them under fuzz/regressions/${TARGET}/): ${found}")
endfunction()

file(GLOB regressions LIST_DIRECTORIES false ${FUZZ_DIR}/regressions/${TARGET}/*)
if(regressions)
  execute_process(COMMAND ${FUZZER} ${options} ${regressions} RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log})
  check_run("${rc}")
endif()

string(TIMESTAMP start "%s")
execute_process(COMMAND ${FUZZER} ${options} -max_total_time=${seconds} -print_final_stats=1 ${work} ${FUZZ_DIR}/corpus/${TARGET}
                RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log})
string(TIMESTAMP end "%s")
check_run("${rc}")
file(STRINGS ${log} stats REGEX "^stat::number_of_executed_units:")
if(NOT stats)
  message(FATAL_ERROR "fuzz ${TARGET}: no statistics in ${log}")
endif()
list(GET stats -1 runs)
string(REGEX REPLACE "^stat::number_of_executed_units: *" "" runs "${runs}")
math(EXPR took "${end} - ${start}")
message("fuzz ${TARGET}: ${runs} runs, ${took} s, no crash")
