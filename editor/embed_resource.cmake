# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -DNAMESPACE=<ns> -P embed_resource.cmake
# Writes the file's bytes as a C++ array <ns>::<symbol> (with a terminating zero that the size
# leaves out) and its size <ns>::<symbol>Size.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace ${NAMESPACE}\n{\n"
  "extern const char ${NAME}[];\nextern const int ${NAME}Size;\n"
  "const char ${NAME}[] = {\n${bytes}0};\n"
  "const int ${NAME}Size = ${size};\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
