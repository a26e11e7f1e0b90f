# Copies INPUT to OUTPUT with CRLF line ends, for the kit's files that
# Windows tools read (reg import, Notepad):
#   cmake -DINPUT=FILE -DOUTPUT=FILE -P crlf.cmake
file(READ ${INPUT} text)
string(FIND "${text}" "\r" carriage_return)
if(NOT carriage_return EQUAL -1)
  message(FATAL_ERROR "${INPUT} has CR line ends already; keep it LF in the tree")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
