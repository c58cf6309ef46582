# Turns a file into a C++ source that holds its bytes as they stand:
#   cmake -DINPUT=<file> -DOUTPUT=<cpp> -DFUNCTION=<name> -P embed_file.cmake
# The source defines `std::string_view velnar::detail::<name>()`. A script that checks a file
# before it is embedded (components/embed_manifest.cmake) ends by including this one.

get_filename_component(embedded_name "${INPUT}" NAME)
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${embedded_name} by embed_file.cmake; do not edit.\n"
     "#include <string_view>\n\n"
     "namespace velnar::detail {\n"
     "namespace {\n"
     "constexpr unsigned char kBytes[] = {${bytes}};\n"
     "}  // namespace\n"
     "std::string_view ${FUNCTION}() {\n"
     "  return {reinterpret_cast<const char*>(kBytes), ${byte_count}};\n"
     "}\n"
     "}  // namespace velnar::detail\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
