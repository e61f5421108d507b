# Runs one end-to-end case. qor reads the case file NAME.qor on its standard
# input, working in the case's folder (with the words of NAME.args, if there
# is one, as program arguments); its standard output must equal NAME.out,
# in which the case folder's path is written as $DIR, and its exit status
# must be the number in NAME.status (0 when there is none: a case whose
# commands end in errors has a NAME.status of 1).
get_filename_component(case_dir ${CASE} DIRECTORY)
get_filename_component(case_name ${CASE} NAME_WE)

set(case_args "")
if(EXISTS ${case_dir}/${case_name}.args)
  file(READ ${case_dir}/${case_name}.args args_text)
  string(STRIP "${args_text}" args_text)
  separate_arguments(case_args UNIX_COMMAND "${args_text}")
endif()

execute_process(
  COMMAND ${QOR} ${case_args}
  INPUT_FILE ${CASE}
  WORKING_DIRECTORY ${case_dir}
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors
  RESULT_VARIABLE exit_code
  TIMEOUT 120)

set(expected_status 0)
if(EXISTS ${case_dir}/${case_name}.status)
  file(READ ${case_dir}/${case_name}.status expected_status)
  string(STRIP "${expected_status}" expected_status)
endif()
if(NOT exit_code STREQUAL expected_status)
  message(FATAL_ERROR "qor exited with ${exit_code}, expected ${expected_status}\nstderr:\n${errors}\nstdout:\n${actual}")
endif()

string(REPLACE "${case_dir}" "$DIR" actual "${actual}")
# The shared data files, read through relative paths, print as $DATA.
if(DEFINED DATA)
  get_filename_component(data_dir ${DATA} REALPATH)
  string(REPLACE "${data_dir}" "$DATA" actual "${actual}")
endif()
file(READ ${case_dir}/${case_name}.out expected)

# The elapsed time a search or a consensus reports (the time column of the
# progress lines, "(h:mm:ss)" after a consensus) depends on the machine's
# load, not on the program: both sides show it as h:mm:ss.
foreach(side actual expected)
  string(REGEX REPLACE "[0-9]+:[0-9][0-9]:[0-9][0-9](   )" "h:mm:ss\\1" ${side} "${${side}}")
  string(REGEX REPLACE "(nodes\\) \\()[0-9]+:[0-9][0-9]:[0-9][0-9]\\)" "\\1h:mm:ss)" ${side} "${${side}}")
endforeach()

if(NOT actual STREQUAL expected)
  set(actual_file ${CMAKE_CURRENT_BINARY_DIR}/${case_name}.actual)
  file(WRITE ${actual_file} "${actual}")
  execute_process(COMMAND diff -u ${case_dir}/${case_name}.out ${actual_file} OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "Output differs from ${case_name}.out (actual in ${actual_file}):\n${difference}")
endif()
