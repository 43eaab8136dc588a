# cmake -DINPUT=commands.json -DOUTPUT=command_table_data.h -P embed_commands.cmake
# Writes the command table and the code texts of commands.json as C++ data,
# so that the library carries the table it was built with. A file that does
# not hold what the table needs stops the build with the reason.
cmake_minimum_required(VERSION 3.20)
file(READ "${INPUT}" json)

function(fail what)
  message(FATAL_ERROR "${INPUT}: ${what}")
endfunction()

# A C++ string literal of `text`.
function(literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A std::array of the strings of JSON array `member` in `object`, named `name`.
function(name_list out object member name)
  string(JSON count ERROR_VARIABLE error LENGTH "${object}" ${member})
  if(error)
    fail("${name}: ${error}")
  endif()
  set(items)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON item GET "${object}" ${member} ${i})
      if(NOT item MATCHES "^[a-z][a-z0-9]*(_[a-z0-9]+)*$")
        fail("${name}: '${item}' is not a snake_case name")
      endif()
      literal(quoted "${item}")
      list(APPEND items "${quoted}")
    endforeach()
  endif()
  list(JOIN items ", " joined)
  set(${out} "inline constexpr std::array<const char*, ${count}> ${name}{${joined}};\n" PARENT_SCOPE)
endfunction()

# The rows of a JSON array of {code, text} objects.
function(code_texts out member)
  string(JSON texts ERROR_VARIABLE error GET "${json}" ${member})
  if(error)
    fail("${error}")
  endif()
  string(JSON count LENGTH "${texts}")
  math(EXPR last "${count} - 1")
  set(rows)
  foreach(i RANGE ${last})
    string(JSON code GET "${texts}" ${i} code)
    string(JSON text GET "${texts}" ${i} text)
    literal(quoted "${text}")
    string(APPEND rows "    {${code}, ${quoted}},\n")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

string(JSON commands ERROR_VARIABLE error GET "${json}" commands)
if(error)
  fail("${error}")
endif()
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(lists)
set(entries)
foreach(i RANGE ${last})
  string(JSON command GET "${commands}" ${i})
  string(JSON code GET "${command}" code)
  string(JSON name GET "${command}" name)
  string(JSON title GET "${command}" title)
  string(JSON check GET "${command}" check)
  if(NOT code MATCHES "^[0-9]+$" OR code GREATER 255)
    fail("command ${i}: code '${code}' is not 0 to 255")
  endif()
  set(checks_document Check::kDocument)
  set(checks_subtotal Check::kSubtotal)
  set(checks_ Check::kNone)  # null
  if(NOT DEFINED checks_${check})
    fail("${name}: check '${check}' is none of document, subtotal, null")
  endif()
  name_list(params "${command}" params kParams_${code})
  name_list(answer "${command}" answer kAnswer_${code})
  string(APPEND lists "${params}${answer}")
  literal(name_literal "${name}")
  literal(title_literal "${title}")
  string(APPEND entries
         "    {${code}, ${name_literal}, ${title_literal}, ${checks_${check}}, kParams_${code}, kAnswer_${code}},\n")
endforeach()
code_texts(device_errors device_errors)
code_texts(driver_results driver_results)
string(JSON unknown ERROR_VARIABLE error GET "${json}" unknown_code_text)
if(error)
  fail("${error}")
endif()
literal(unknown "${unknown}")

file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT "// Generated from commands.json when the library is built: edit commands.json.
#pragma once

#include <array>

#include \"command_table.h\"

namespace kaldo_client {

@lists@
inline constexpr CommandEntry kCommandEntries[] = {
@entries@};

inline constexpr CodeText kDeviceErrorTexts[] = {
@device_errors@};

inline constexpr CodeText kDriverResultTexts[] = {
@driver_results@};

inline constexpr const char* kUnknownCodeText = @unknown@;

}  // namespace kaldo_client
")
# Rewritten only when it changes, so that nothing is rebuilt for nothing.
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
