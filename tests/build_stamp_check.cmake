# SPDX-License-Identifier: Apache-2.0
# Runs the build stamp generator for fixed SOURCE_DATE_EPOCH values and checks the stamped values,
# under UTC and under two time zones far from it on either side, which must stamp the same texts.
#
#   cmake -DGENERATOR=<build_stamp.cmake> -DTEMPLATE=<build_stamp.cpp.in> -DWORK_DIR=<dir> -P this

# epoch | date text | time text | days since 2000 | seconds since midnight / 2
set(cases
  "1280426300|Jul 29 2010|17:58:20|3862|32350"
  "946684800|Jan  1 2000|00:00:00|0|0"
  "946771199|Jan  1 2000|23:59:59|0|43199"
  "1278349199|Jul  5 2010|16:59:59|3838|30599"
  "1283299200|Sep  1 2010|00:00:00|3896|0"
  "1709208001|Feb 29 2024|12:00:01|8825|21600")

# UTC+14 and UTC-8 (UTC-7 in summer): a stamp in local time would move the date in most of the cases.
set(zones UTC Pacific/Kiritimati America/Los_Angeles)

file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

# A zone that the system does not know reads as UTC, which would hide a stamp in local time.
foreach(zone IN LISTS zones)
  if(zone STREQUAL "UTC")
    continue()
  endif()
  set(ENV{TZ} "${zone}")
  set(ENV{SOURCE_DATE_EPOCH} 1280426300)
  string(TIMESTAMP local_hour "%H")
  unset(ENV{TZ})
  unset(ENV{SOURCE_DATE_EPOCH})
  if(local_hour STREQUAL "17")
    message(SEND_ERROR "TZ=${zone} reads as UTC here: is the time zone database (tzdata) installed?")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

foreach(zone IN LISTS zones)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 epoch)
    list(GET fields 1 date)
    list(GET fields 2 time)
    list(GET fields 3 days)
    list(GET fields 4 half_seconds)
    string(MAKE_C_IDENTIFIER "${zone}" zone_name)
    set(output "${WORK_DIR}/build_stamp_${epoch}_${zone_name}.cpp")
    file(REMOVE "${output}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} TZ=${zone}
              ${CMAKE_COMMAND} -DTEMPLATE=${TEMPLATE} -DOUTPUT=${output} -P ${GENERATOR}
      RESULT_VARIABLE result)
    set(expected "{\"${date}\", \"${time}\", ${days}, ${half_seconds}}")
    if(NOT result EQUAL 0 OR NOT EXISTS "${output}")
      message(SEND_ERROR "SOURCE_DATE_EPOCH=${epoch} TZ=${zone}: the generator failed (${result})")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    file(READ "${output}" text)
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "SOURCE_DATE_EPOCH=${epoch} TZ=${zone}: expected ${expected} in\n${text}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

# A moment the version numbers cannot express, and a value that is not a time, stop the build.
foreach(epoch IN ITEMS 946684799 not-a-number)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
            ${CMAKE_COMMAND} -DTEMPLATE=${TEMPLATE} -DOUTPUT=${WORK_DIR}/refused.cpp -P ${GENERATOR}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    message(SEND_ERROR "SOURCE_DATE_EPOCH=${epoch}: the generator should have failed")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} build stamp check(s) failed")
endif()
