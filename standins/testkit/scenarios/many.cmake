# Writes the scenario "many" to OUTPUT: 1,000 components, 600 decoders and
# 400 encoders, too many names for one list.
#   cmake -DOUTPUT=many.reg -P many.cmake
set(root "HKEY_LOCAL_MACHINE\\Software\\QXIntrfu Stand-in")
set(text "Windows Registry Editor Version 5.00

; 1,000 components (written by many.cmake): 600 decoders with a name each,
; more than a list holds, and 400 encoders, of which 300 are created.
; Every scenario first removes the stand-in's whole registry and a
; captured scenario's filter classes.
[-${root}]
[-HKEY_LOCAL_MACHINE\\Software\\Pellorvane Test Filters]
")

# padded(OUT TEXT WIDTH): TEXT with zeros in front, WIDTH characters.
function(padded out text width)
  string(LENGTH "${text}" length)
  math(EXPR missing "${width} - ${length}")
  string(REPEAT "0" ${missing} zeros)
  set(${out} "${zeros}${text}" PARENT_SCOPE)
endfunction()

# component(CATEGORY LETTER INDEX PROPERTY...): a component's key, its order
# and its text properties ("NAME=TEXT"), appended to text.
macro(component category letter index)
  padded(digits ${index} 4)
  math(EXPR order "${index}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${order}" 2 -1 order)
  padded(order ${order} 8)
  string(APPEND text "\n[${root}\\${category}\\{3E8F0A20-5C7D-4B9E-8A1F-${letter}0000000${digits}}]\n"
    "\"Stand-in Order\"=dword:${order}\n")
  foreach(property ${ARGN})
    string(REPLACE "=" ";" parts "${property}")
    list(GET parts 0 name)
    list(GET parts 1 value)
    string(APPEND text "\"${name}\"=\"${value}\"\n")
  endforeach()
endmacro()

foreach(index RANGE 1 600)
  padded(digits ${index} 4)
  math(EXPR every_third "${index} % 3")
  if(every_third EQUAL 0)
    component(CATEGORY_Decoder_Unicode D ${index} "Media Format=d${digits}" "Media Format Ex=mp3")
  else()
    component(CATEGORY_Decoder_Unicode D ${index} "Media Format=d${digits}")
  endif()
endforeach()
# mp3, wma and wav are the fixed classes, registered by regsvr32; no class
# is registered under the identifiers of the ogg encoders.
set(encoder_formats mp3 wma wav ogg)
foreach(index RANGE 1 400)
  math(EXPR row "${index} % 4")
  list(GET encoder_formats ${row} format)
  component(CATEGORY_Encoder_Unicode E ${index} "Media Format=${format}")
endforeach()

file(WRITE ${OUTPUT} "${text}")
