# Writes the status page's files into a C++ source of byte arrays, so zelk-server carries its
# page and needs nothing beside it at run time. Run in script mode:
#   cmake -DOUTPUT=assets.cpp -DFILES="url|type|path,..." -P embed.cmake
# The list comes with commas: semicolons would split it on the way through a custom command.
string(REPLACE "," ";" FILES "${FILES}")
set(body "// Made by server/admin/status_page/embed.cmake from the page's files; not edited by hand.\n")
string(APPEND body "#include \"status_assets.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(item IN LISTS FILES)
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 url)
  list(GET parts 1 type)
  list(GET parts 2 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char asset_${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${url}\", \"${type}\", asset_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst StatusAsset STATUS_ASSETS[] = {\n${table}};\n")
string(APPEND body "const int STATUS_ASSET_COUNT = ${index};\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
# Only a changed page rebuilds the server.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
