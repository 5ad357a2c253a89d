# Writes a C++ source that holds one file (the compiled resources, zelk.res) as a byte
# array: ws::embedded_res and ws::embedded_res_size.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from zelk.res by embed_resources.cmake. Do not edit.\n"
  "#include <cstddef>\nnamespace ws {\n"
  "extern const unsigned char embedded_res[] = {${bytes} 0};\n"
  "extern const size_t embedded_res_size = ${size};\n}\n")
