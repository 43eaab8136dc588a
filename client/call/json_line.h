// kaldo-call --json: one reply as one line of JSON (UTF-8), for programs.
#pragma once

#include <string>

#include <kaldo/client.h>

namespace kaldo_call_tool {

// {"result":0,"command":17,"error":0,"error_text":"Ошибок нет","fields":{...},"raw":[...]}
// and a line end. command and error are null when the text has none;
// error_text is the register's error text after result 0, the driver's text
// after another result, null for the version reply; fields names the answer
// fields after the command table, raw lists them all ("/," resolved).
std::string JsonLine(const kaldo_reply& reply);

// `text` as a JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view utf8);

}  // namespace kaldo_call_tool
