# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name [-DURL=address] -P EmbedResource.cmake
#
# Turns a resource file into a C++ array. A UTF-16LE text may hold the placeholder
# "@VT_PRODUCT_URL@", which becomes the product's web address of this build.
file(READ "${INPUT}" hex HEX)
if(DEFINED URL)
  set(placeholder "@VT_PRODUCT_URL@")
  set(from "")
  string(LENGTH "${placeholder}" n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(SUBSTRING "${placeholder}" ${i} 1 c)
    string(HEX "${c}" h)
    string(APPEND from "${h}00")
  endforeach()
  set(to "")
  string(LENGTH "${URL}" n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${URL}" ${i} 1 c)
      string(HEX "${c}" h)
      string(APPEND to "${h}00")
    endforeach()
  endif()
  string(REPLACE "${from}" "${to}" hex "${hex}")
endif()
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\n"
  "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}Size;\n"
  "const unsigned char ${SYMBOL}[] = {\n${body}\n};\nconst std::size_t ${SYMBOL}Size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
