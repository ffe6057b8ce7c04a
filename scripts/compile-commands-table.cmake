# Writes a compile database as a table for scripts/clang-check, one source a line:
# directory, file and command, separated by tabs.
#   cmake -DIN=build/compile_commands.json -DOUT=table.tsv -P scripts/compile-commands-table.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${IN}" doc)
string(JSON count LENGTH "${doc}")
set(table "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON dir GET "${doc}" ${i} directory)
    string(JSON src GET "${doc}" ${i} file)
    string(JSON cmd GET "${doc}" ${i} command)
    string(APPEND table "${dir}\t${src}\t${cmd}\n")
  endforeach()
endif()
file(WRITE "${OUT}.tmp" "${table}")
file(RENAME "${OUT}.tmp" "${OUT}")
