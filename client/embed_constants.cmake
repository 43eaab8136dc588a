# cmake -DINPUT=commands.json -DOUTPUT=kaldo/constants.h -P embed_constants.cmake
# Writes the constants of commands.json (its version, the status's modes,
# submodes and flag bits, the device error codes) as the C header that
# kaldo/client.h includes, so that a till tests names, not numbers.
cmake_minimum_required(VERSION 3.20)
file(READ "${INPUT}" json)

function(fail what)
  message(FATAL_ERROR "${INPUT}: ${what}")
endfunction()

# "#define PREFIX_NAME value /* text */" lines of the JSON array `member`,
# whose objects give `key` (value or bit) and name; `shift` makes a bit a mask.
function(defines out member prefix key shift)
  string(JSON rows ERROR_VARIABLE error GET "${json}" ${member})
  if(error)
    fail("${error}")
  endif()
  string(JSON count LENGTH "${rows}")
  math(EXPR last "${count} - 1")
  set(lines)
  set(seen)
  foreach(i RANGE ${last})
    string(JSON name ERROR_VARIABLE no_name GET "${rows}" ${i} name)
    if(no_name)
      continue()  # a code without a name of its own
    endif()
    if(NOT name MATCHES "^[a-z][a-z0-9]*(_[a-z0-9]+)*$")
      fail("${member}: '${name}' is not a snake_case name")
    endif()
    if(name IN_LIST seen)
      fail("${member}: '${name}' is given twice")
    endif()
    list(APPEND seen "${name}")
    string(JSON value GET "${rows}" ${i} ${key})
    string(TOUPPER "${name}" upper)
    if(shift)
      set(value "(1u << ${value})")
    endif()
    string(JSON text ERROR_VARIABLE no_text GET "${rows}" ${i} text)
    if(no_text OR NOT text MATCHES "^[ -~]*$")
      set(text "")  # the error texts are Russian: the name says it
    else()
      string(REPLACE "*/" "* /" text "${text}")
      set(text " /* ${text} */")
    endif()
    string(APPEND lines "#define ${prefix}${upper} ${value}${text}\n")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

string(JSON version ERROR_VARIABLE error GET "${json}" version)
if(error OR NOT version MATCHES "^[0-9]+$")
  fail("no table version")
endif()
string(JSON mode_mask GET "${json}" mode_mask)
defines(modes modes KALDO_MODE_ value OFF)
defines(submodes submodes KALDO_SUBMODE_ value OFF)
defines(flags flags KALDO_FLAG_ bit ON)
defines(fm_flags fiscal_memory_flags KALDO_FM_FLAG_ bit ON)
defines(errors device_errors KALDO_ERR_ code OFF)

file(CONFIGURE OUTPUT "${OUTPUT}.new" @ONLY CONTENT "/* Generated from commands.json when the library is built: edit commands.json.
 * Included by kaldo/client.h: the command table's version and what the
 * status (0x11) reports, by name. */
#ifndef KALDO_CONSTANTS_H
#define KALDO_CONSTANTS_H

/* The version of the command table the library carries. */
#define KALDO_TABLE_VERSION @version@

/* The status's mode (field `mode`): compare (mode & KALDO_MODE_MASK); in
 * KALDO_MODE_RECEIPT_OPEN the high four bits give the receipt's type. */
#define KALDO_MODE_MASK @mode_mask@
@modes@
/* The status's submode (field `submode`): the printer's state. */
@submodes@
/* The bits of the status's `flags`. */
@flags@
/* The bits of the status's `fiscal_memory_flags`. */
@fm_flags@
/* Device error codes (field 1 of a reply; kaldo_reply_error()), by name. */
@errors@
#endif /* KALDO_CONSTANTS_H */
")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
