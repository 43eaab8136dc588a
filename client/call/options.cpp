/*
 * Turns the command line, or one line of standard input, into values that can be sent, or into a
 * message saying why not. ParseOptions first walks the arguments, collecting options and operands,
 * and only then checks which of them may stand together, so those checks don't depend on the order
 * of the options. ParseRequestLine does the same job for a single request. Both read the command
 * code through ParseCode, so a code is spelled alike in either place.
 */
#include "options.h"

#include <vector>

namespace kaldo_call_tool {
namespace {

// An empty result marks a character that is no digit, which keeps it apart from the digit 0. Both
// cases are taken: 'b' and 'B' give 11.
std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// The length is checked before the digits are read. Both callers pass a max of 2, so value stays
// at or below 255 and the final cast loses nothing; a larger max would silently drop the high
// bits. "1E" gives 1 * 16 + 14 = 30.
std::optional<std::uint8_t> ParseHex(std::string_view digits, std::size_t min, std::size_t max) {
  if (digits.size() < min || digits.size() > max) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    const auto digit = HexDigit(c);
    if (!digit) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(*digit);
  }
  return static_cast<std::uint8_t>(value);
}

// The options in a failed result are blank, so a caller must test ok before using them. The
// message carries neither program name nor line end; main adds both.
ParsedOptions BadUse(std::string error) { return ParsedOptions{false, {}, std::move(error)}; }

}  // namespace

// The prefix goes before the length is checked, so "0x11" is two digits and gives 17, while "0x"
// alone leaves no digits and is refused.
std::optional<std::uint8_t> ParseCode(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return ParseHex(text, 1, 2);
}

// Stricter than ParseCode: exactly two digits and no prefix, so both "6" and "0x60" are refused.
std::optional<std::uint8_t> ParseHexByte(std::string_view text) { return ParseHex(text, 2, 2); }

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
  Options options;
  std::vector<std::string_view> operands;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Once CODE is there, what follows is PARAMS, even when it starts with "-".
    if (options_end || !operands.empty() || !arg.starts_with("-") || arg == "-") {
      // The first operand ends option reading for good: in "11 --raw", the second word is the
      // parameter text. A lone "-" counts as an operand too.
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Reached only before the first operand. Whatever follows is an operand, even a second "--".
      options_end = true;
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--stdin") {
      options.stdin_requests = true;
    } else if (arg == "--checked") {
      options.checked = true;
    } else if (arg == "--document" || arg.starts_with("--document=")) {
      if (arg == "--document") {
        if (i + 1 >= args.size()) return BadUse("--document needs an id");
        // The next argument is consumed whatever it looks like, so "--document --raw" makes
        // "--raw" the id. Advancing i keeps the loop from reading it again as an option.
        options.document_id = args[++i];
      } else {
        // Cut at the first "=", so the id may hold more of them: "--document=a=b" gives "a=b".
        options.document_id = arg.substr(arg.find('=') + 1);
      }
      // An empty id has to stop here, because further down an empty document_id means that the
      // option was not given.
      if (options.document_id.empty()) return BadUse("--document needs an id");
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--vector" || arg.starts_with("--vector=")) {
      std::string_view value;
      if (arg == "--vector") {
        if (i + 1 >= args.size()) return BadUse("--vector needs a value");
        value = args[++i];
      } else {
        value = arg.substr(arg.find('=') + 1);
      }
      const auto vector = ParseHexByte(value);
      if (!vector) return BadUse("--vector takes two hexadecimal digits, not '" + std::string(value) + "'");
      // A repeated --vector replaces the earlier value, so the last one counts.
      options.vector = *vector;
    } else {
      return BadUse("unknown option '" + std::string(arg) + "'");
    }
  }
  // Help is settled before the operands are checked, so it works without a command code. An
  // unknown or malformed option on the same command line has already returned an error by now.
  if (options.help) return ParsedOptions{true, options, {}};
  if (!options.document_id.empty()) {
    if (!operands.empty() || options.stdin_requests || options.checked) {
      return BadUse("--document takes the document from standard input, and nothing else");
    }
    return ParsedOptions{true, options, {}};
  }
  // These modes return before the operand checks below, which would otherwise demand a command
  // code.
  if (options.stdin_requests) {
    if (!operands.empty()) return BadUse("--stdin takes its requests from standard input, not from arguments");
    return ParsedOptions{true, options, {}};
  }
  if (operands.empty()) return BadUse("a command code is missing");
  // Parameters with unquoted spaces arrive from the shell as separate arguments: 11 a b makes
  // three operands, hence the hint about quoting.
  if (operands.size() > 2) {
    return BadUse("too many arguments: PARAMS is one argument (quote it), and options come before CODE");
  }
  const auto code = ParseCode(operands[0]);
  if (!code) return BadUse("the command code is one or two hexadecimal digits, not '" + std::string(operands[0]) + "'");
  options.code = *code;
  if (operands.size() == 2) options.params = operands[1];
  return ParsedOptions{true, options, {}};
}

// Splits at the first space only: "11 a b" is code 0x11 with the parameters "a b", further spaces
// kept. A line that starts with a space has an empty code and is refused. The error string is
// written only on failure.
std::optional<RequestLine> ParseRequestLine(std::string_view line, std::string& error) {
  // A zero byte would end the request early and make the rest a request of its own.
  if (line.find('\0') != std::string_view::npos) {
    error = "a request line holds a zero byte";
    return std::nullopt;
  }
  const std::size_t space = line.find(' ');
  // Without a space the count is npos, and substr then takes the whole line as the code.
  const std::string_view code_text = line.substr(0, space);
  const auto code = ParseCode(code_text);
  if (!code) {
    error = "a request line starts with its command code, one or two hexadecimal digits, not '" +
            std::string(code_text) + "'";
    return std::nullopt;
  }
  RequestLine request{*code, {}};
  // For "11 " the start equals the line's length, which substr allows, and the parameters are
  // empty.
  if (space != std::string_view::npos) request.params = line.substr(space + 1);
  return request;
}

// The option rules told here are the ones ParseOptions enforces, so a change to either has to be
// made in both.
std::string UsageText() {
  return "Usage: kaldo-call [--vector VV] [--raw] [--json] [--checked] CODE [PARAMS]\n"
         "       kaldo-call [--vector VV] [--raw] [--json] [--checked] --stdin\n"
         "       kaldo-call [--vector VV] --document ID\n"
         "Sends a command to the kaldo driver through its socket and prints one line: the\n"
         "result code in decimal, a space and the result text.\n"
         "\n"
         "  CODE         the command code in hexadecimal as the tables write it, 11 or 0x11;\n"
         "               00 is the driver's version query\n"
         "  PARAMS       the parameter text as one argument, in the locale's charset: fields\n"
         "               separated by commas, \"/,\" for a comma inside a field; it is sent in\n"
         "               code page 866 and may hold at most 255 bytes there\n"
         "  --vector VV  the driver's vector, two hexadecimal digits (default 60)\n"
         "  --raw        PARAMS and the result text are code page 866 bytes, not converted\n"
         "  --json       print each reply as one line of JSON in UTF-8: result, command,\n"
         "               error (numbers or null), error_text, fields (the answer fields by\n"
         "               the command table's names), raw (every answer field)\n"
         "  --stdin      read one request a line (CODE, or CODE, a space and PARAMS) and print\n"
         "               one line a request, all on one connection; empty lines and lines\n"
         "               of blanks are skipped\n"
         "  --checked    the checked call: the driver tells whether the command ran\n"
         "               (executed, not executed, cannot tell); with --json as \"outcome\"\n"
         "  --document ID  read a document (JSON, UTF-8) from standard input, send it\n"
         "               under ID and print the driver's result as one line of JSON\n"
         "  --help       show this text\n"
         "Options come before CODE; what follows CODE is PARAMS, even when it starts with \"-\".\n"
         "\n"
         "The socket is <rundir>/kaldo-VV.sock, where <rundir> is $KALDO_RUNTIME_DIR when set,\n"
         "else the service's /run/kaldo when the vector's socket is there (in a build that\n"
         "looks there, as the packages' does), else $XDG_RUNTIME_DIR/kaldo, else\n"
         "/tmp/kaldo-<uid>: run kaldo-call with the environment the driver was started with.\n"
         "A call waits as long as the driver takes.\n"
         "\n"
         "Exit status:\n"
         "  0   done: result 0 and device error 00 (the version query: result 187)\n"
         "  2   the device answered with an error code other than 00 (the text's second field)\n"
         "  1   the driver's result 1: the link failed, no valid answer from the device\n"
         "  3   the driver's result 3: the port cannot be opened\n"
         "  4   the driver's result 4: invalid speed code\n"
         "  5   no driver answers on the socket\n"
         "  6   with --checked: whether it ran cannot be told (look at the register);\n"
         "      with --document: the document's state is not done, refused or annulled\n"
         "  7   with --document: refused or annulled (nothing of it stays registered)\n"
         "  64  bad use: an option, CODE, PARAMS or a request line that cannot be sent\n"
         "  74  the output cannot be written\n"
         "With --document the status is 0 only for a document done.\n"
         "With --stdin: 0 when every request was done, else the status of the first that was\n"
         "not; a line that is not a request (64), a driver that goes away (5) or an output\n"
         "that cannot be written (74) ends the run.\n";
}

}  // namespace kaldo_call_tool
