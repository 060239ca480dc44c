# SPDX-License-Identifier: Apache-2.0
# Writes the build stamp source OUTPUT from TEMPLATE for the current moment, or for SOURCE_DATE_EPOCH
# when it is set. The file is rewritten only when its text changes, so a build with the same
# SOURCE_DATE_EPOCH recompiles nothing.
#
#   cmake -DTEMPLATE=build_stamp.cpp.in -DOUTPUT=build_stamp.cpp -P build_stamp.cmake

if(NOT TEMPLATE OR NOT OUTPUT)
  message(FATAL_ERROR "build_stamp.cmake needs -DTEMPLATE=<file> and -DOUTPUT=<file>")
endif()

# One reading of the clock, so that the texts and the numbers describe the same second.
string(TIMESTAMP moment "%Y;%m;%d;%H:%M:%S;%s" UTC)
list(GET moment 0 year)
list(GET moment 1 month)
list(GET moment 2 day)
list(GET moment 3 STAMP_TIME)
list(GET moment 4 epoch)

set(epoch_of_2000 946684800)
if(epoch LESS epoch_of_2000)
  message(FATAL_ERROR "build moment ${epoch} (SOURCE_DATE_EPOCH?) lies before 1 January 2000")
endif()

# The form of the compiler's __DATE__: English month, day padded with a space, year.
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR month_index "${month} - 1")  # math reads "08" as decimal 8
list(GET month_names ${month_index} month_name)
string(REGEX REPLACE "^0" " " day "${day}")
set(STAMP_DATE "${month_name} ${day} ${year}")

math(EXPR STAMP_DAYS "(${epoch} - ${epoch_of_2000}) / 86400")
math(EXPR STAMP_HALF_SECONDS "(${epoch} - ${epoch_of_2000}) % 86400 / 2")

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
