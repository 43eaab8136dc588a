/*
 * Sends command requests or one JSON document to the driver of a vector through libkaldo, prints
 * each reply as a line, and turns results into the exit status. Run hands a document id to
 * RunDocument; otherwise it fills a Session, whose connection must be open before Send is used.
 * Parameters pass through RequestParams on the way out, and replies through ReplyLine or JsonLine
 * on the way back, with StatusOf judging them. With --stdin, LineReader supplies the requests one
 * at a time over that one connection. Replies go to out_fd and complaints to err_fd, so a script
 * can read them apart.
 */
#include "run.h"

#include <kaldo/client.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "charset.h"
#include "json_line.h"

namespace kaldo_call_tool {
namespace {

// A request line is a code and at most 255 characters of up to four bytes each.
constexpr std::size_t kMaxLineBytes = 4096;

// write() may take only part of the bytes, so the rest is offered again until none is left. An
// interrupted call is repeated; a return of 0 counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A failed write is ignored here, so an unwritable err_fd does not change the exit status.
void Complain(int err_fd, const std::string& message) { WriteAll(err_fd, "kaldo-call: " + message + "\n"); }

// Field 2 of a result text: two hexadecimal digits after the command code's two and a comma.
std::optional<std::uint8_t> DeviceError(std::string_view text) {
  // The field must end the text or be followed by a comma: "11,0F" gives 0x0F and "11,00,5" gives
  // 0, while "11,000" gives nothing.
  if (text.size() < 5 || text[2] != ',' || (text.size() > 5 && text[5] != ',')) return std::nullopt;
  return ParseHexByte(text.substr(3, 2));
}

// Why a call got no reply, as a shell user reads it.
std::string CallFailure(int error) {
  // The split follows the errno groups of kaldo/client.h: after ECONNRESET and EPROTO the request
  // had left, so the text warns that the command may have run; after EPIPE it had not.
  switch (error) {
    case ECONNRESET:
      return "the driver closed the connection before it answered: the command may have run";
    case EPROTO:
      return "the peer on the socket sends no driver's reply: the command may have run";
    case EPIPE:
      return "the request could not be sent: the driver closed the connection (nothing was sent)";
    default:
      return std::strerror(error);
  }
}

// Why no driver answers on the socket of `vector`.
std::string NoDriver(std::uint8_t vector, int error) {
  char path[256];
  const int located = kaldo_socket_path(vector, path, sizeof path);
  // kaldo_socket_path() writes the path even when it fails, except with ERANGE, so only then is
  // there no path to name. The reason for the failed open arrives as `error`, because this call
  // may set errno anew.
  const std::string where = located == 0 || errno != ERANGE ? std::string(path) : "the socket";
  switch (error) {
    case ENOTDIR:
      return "no driver answers: the runtime directory of " + where + " is not a directory";
    case EPERM:
      return "no driver answers: the runtime directory of " + where +
             " is not this user's own or may be written by others, which the driver refuses";
    case ENAMETOOLONG:
      return "no driver answers: " + where + " is too long for a socket name";
    default:
      return "no driver answers on " + where + ": " + std::strerror(error);
  }
}

// Lets the unique_ptr close the connection on every way out of Run and RunDocument, early returns
// included.
struct CloseConnection {
  void operator()(kaldo_conn* conn) const { kaldo_close(conn); }
};
using ConnectionHandle = std::unique_ptr<kaldo_conn, CloseConnection>;

// Lines of standard input, read as they come, so that a script may wait for
// each answer before it writes its next request.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  enum class Got { Line, TooLong, End };
  Got Next(std::string& line) {
    for (;;) {
      // Lines already buffered are handed out before the next read(), which could otherwise block
      // while a complete request is waiting.
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // The length is tested here too, since one chunk can bring both the excess and the line
        // end: 4000 bytes buffered, then a line end at byte 5000.
        return line.size() > kMaxLineBytes ? Got::TooLong : Got::Line;
      }
      // Stops a line without an end from growing the buffer without bound: it holds at most 4096
      // bytes before a read and 8192 after. The bytes stay in the buffer, so a further call would
      // not get past them; Run stops at TooLong.
      if (buffer_.size() > kMaxLineBytes) return Got::TooLong;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (buffer_.empty()) return Got::End;
        line.swap(buffer_);  // a last line without its line end
        buffer_.clear();
        return Got::Line;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// Fixed words for the "outcome" member of the JSON line. KALDO_CANNOT_TELL takes the default, as
// would an unknown value.
const char* OutcomeName(int outcome) {
  switch (outcome) {
    case KALDO_EXECUTED:
      return "executed";
    case KALDO_NOT_EXECUTED:
      return "not_executed";
    case KALDO_NO_SUCH_COMMAND:
      return "no_such_command";
    default:
      return "cannot_tell";
  }
}

std::string OutcomeText(int outcome) {
  switch (outcome) {
    case KALDO_EXECUTED:
      return "it ran: do not send it again";
    case KALDO_NOT_EXECUTED:
      return "it did not run: it may be sent again";
    case KALDO_NO_SUCH_COMMAND:
      return "the driver has no frame for this code: nothing was sent";
    default:
      return "whether it ran cannot be told: look at the register";
  }
}

// Run fills this by position, so the order of the fields matters. `options` is a reference and
// must outlive the session; `connection` starts null and is set before the first Send.
struct Session {
  const Options& options;
  std::string charset;
  ConnectionHandle connection;
  int out_fd;
  int err_fd;

  std::string Line(const kaldo_reply& reply) const {
    return options.json ? JsonLine(reply)
                        : ReplyLine(kaldo_reply_result(&reply), kaldo_reply_text(&reply), options.raw, charset);
  }

  // One request on the open connection: its status, and whether the run may go on.
  bool Send(std::uint8_t code, const std::string& params, Status& status) {
    kaldo_reply reply;
    // An unchecked call leaves this as it is; every later test of it also asks for
    // options.checked.
    int outcome = KALDO_EXECUTED;
    const int returned = options.checked ? kaldo_call_checked(connection.get(), code, params.c_str(), &reply, &outcome)
                                         : kaldo_call(connection.get(), code, params.c_str(), &reply);
    // The code itself is wrong here, not the connection, so this is a bad use and errno is not
    // reported.
    if (returned < 0 && options.checked && outcome == KALDO_NO_SUCH_COMMAND) {
      Complain(err_fd, OutcomeText(outcome));
      status = kBadUse;
      return false;
    }
    if (returned < 0) {
      Complain(err_fd, CallFailure(errno));
      if (options.checked) Complain(err_fd, OutcomeText(outcome));
      // Only a checked call can end in kCannotTell. A failure whose outcome is known, and any
      // unchecked failure, is kNoDriver.
      status = options.checked && outcome == KALDO_CANNOT_TELL ? kCannotTell : kNoDriver;
      return false;
    }
    std::string line = Line(reply);
    // Inserts the member before the last two characters, which relies on JsonLine ending its line
    // with a closing brace and a line end.
    if (options.checked && options.json) line.insert(line.size() - 2, ",\"outcome\":" + JsonString(OutcomeName(outcome)));
    if (!WriteAll(out_fd, line)) {
      Complain(err_fd, "the output cannot be written");
      status = kOutputFailed;
      return false;
    }
    status = StatusOf(code, kaldo_reply_result(&reply), kaldo_reply_text(&reply));
    if (options.checked && outcome != KALDO_EXECUTED) {
      Complain(err_fd, OutcomeText(outcome));
      // Of the outcomes only this one replaces the status: result 1 then exits with 6 instead of
      // 1, while a busy port (result 3, not executed) keeps 3.
      if (outcome == KALDO_CANNOT_TELL) status = kCannotTell;
    }
    if (status == kNoDriver) Complain(err_fd, "the peer on the socket gives no driver's reply");
    return status != kNoDriver;
  }
};

// --document: the document from standard input, its result as one line.
int RunDocument(const Options& options, int in_fd, int out_fd, int err_fd) {
  std::string document;
  for (;;) {
    char chunk[4096];
    const ssize_t n = ::read(in_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Complain(err_fd, std::string("standard input: ") + std::strerror(errno));
      return kBadUse;
    }
    if (n == 0) break;
    document.append(chunk, static_cast<std::size_t>(n));
    // Tested after each chunk, so an endless input is stopped early; exactly 65536 bytes still
    // pass.
    if (document.size() > 64 * 1024) {
      Complain(err_fd, "the document is longer than the driver takes (64 KiB)");
      return kBadUse;
    }
  }
  // Opened only once the input has ended, so no connection is held while the document is still
  // being written.
  ConnectionHandle connection(kaldo_open(options.vector));
  if (!connection) {
    Complain(err_fd, NoDriver(options.vector, errno));
    return kNoDriver;
  }
  kaldo_document_result result;
  const int state = kaldo_submit_json(connection.get(), options.document_id.c_str(), document.c_str(), &result);
  if (state < 0) {
    // Saved at once, because the writes in Complain may change errno before the later tests.
    const int error = errno;
    if (error == EINVAL) {
      Complain(err_fd, "the id is 1 to 64 characters of A-Za-z0-9._:/-, and the document a JSON object");
      return kBadUse;
    }
    Complain(err_fd, CallFailure(error));
    if (error == ETIMEDOUT || error == ECONNRESET || error == EPROTO) {
      Complain(err_fd, "the document may run or have run: send it again under the same id to learn its state");
      return kCannotTell;
    }
    return kNoDriver;
  }
  // The library marks a missing value by an empty string or a negative number; both become JSON
  // null, so a document number of -1 prints as null.
  auto text = [](const char* value) { return *value ? JsonString(value) : std::string("null"); };
  auto number = [](int value) { return value < 0 ? std::string("null") : std::to_string(value); };
  const char* name = kaldo_state_name(state);
  const std::string line =
      "{\"id\":" + JsonString(options.document_id) + ",\"state\":" + JsonString(name ? name : "") +
      ",\"document_number\":" + number(kaldo_document_number(&result)) + ",\"total\":" +
      text(kaldo_document_total(&result)) + ",\"change\":" + text(kaldo_document_change(&result)) +
      ",\"error\":" + number(kaldo_document_error(&result)) + ",\"error_text\":" +
      text(kaldo_document_error_text(&result)) + ",\"message\":" + text(kaldo_document_message(&result)) +
      ",\"replayed\":" + (kaldo_document_replayed(&result) ? "true" : "false") + "}\n";
  if (!WriteAll(out_fd, line)) {
    Complain(err_fd, "the output cannot be written");
    return kOutputFailed;
  }
  // The line above is printed for every state, refusals included. Attention, running and unknown
  // fall to the default, as none of them says how the document ended.
  switch (state) {
    case KALDO_DOC_DONE:
      return kDone;
    case KALDO_DOC_REFUSED:
    case KALDO_DOC_ANNULLED:
      return kNotRegistered;
    case KALDO_DOC_BAD_REQUEST:
    case KALDO_DOC_ID_REUSED:
      return kBadUse;
    default:
      return kCannotTell;
  }
}

// A line of nothing but blanks is no request.
bool Blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

Status StatusOf(std::uint8_t code, int result, std::string_view text) {
  // The version query is judged apart: its good result is 0xBB and its text has no error field, so
  // a result 0 to it counts as no driver's reply.
  if (code == kVersionQuery) return result == kVersionResult ? kDone : kNoDriver;
  switch (result) {
    case 0: {
      const auto device_error = DeviceError(text);
      if (!device_error) return kNoDriver;
      return *device_error == 0 ? kDone : kDeviceError;
    }
    case 1:
      return kLinkFailure;
    case 3:
      return kPortBusy;
    case 4:
      return kBadSpeed;
    default:
      return kNoDriver;
  }
}

std::string ReplyLine(int result, std::string_view text, bool raw, const std::string& charset) {
  return std::to_string(result) + " " + (raw ? std::string(text) : kaldo_client::FromCp866(text, charset)) + "\n";
}

std::optional<std::string> RequestParams(std::string_view given, bool raw, const std::string& charset,
                                         std::string& error) {
  // Conversion comes first so that the limit below counts the bytes really sent: 200 Cyrillic
  // letters are 400 bytes in UTF-8 but 200 in code page 866, and fit.
  std::optional<std::string> params = raw ? std::optional<std::string>(given) : kaldo_client::ToCp866(given, charset);
  if (!params) {
    error = "PARAMS cannot be written in code page 866 (or are not valid " + charset + ")";
    return std::nullopt;
  }
  // Send passes the string on with c_str(), so whatever followed a zero byte would be lost.
  if (params->find('\0') != std::string::npos) {
    error = "PARAMS hold a zero byte, which would end the request early";
    return std::nullopt;
  }
  // The driver would cut the rest off: a shortened command is worse than none.
  if (params->size() > KALDO_PARAMS_MAX) {
    error = "PARAMS hold " + std::to_string(params->size()) + " bytes in code page 866; the driver takes at most " +
            std::to_string(KALDO_PARAMS_MAX);
    return std::nullopt;
  }
  return params;
}

int Run(const Options& options, int in_fd, int out_fd, int err_fd) {
  if (!options.document_id.empty()) return RunDocument(options, in_fd, out_fd, err_fd);
  Session session{options, kaldo_client::LocaleCharset(), nullptr, out_fd, err_fd};
  Status status = kDone;
  std::string error;
  // A bad use is told before anything goes near the driver.
  std::optional<std::string> params;
  if (!options.stdin_requests) {
    params = RequestParams(options.params, options.raw, session.charset, error);
    if (!params) {
      Complain(err_fd, error);
      return kBadUse;
    }
  }
  session.connection.reset(kaldo_open(options.vector));
  if (!session.connection) {
    Complain(err_fd, NoDriver(options.vector, errno));
    return kNoDriver;
  }
  if (!options.stdin_requests) {
    // The returned flag only matters to a run of several requests; `status` is set on every path.
    session.Send(options.code, *params, status);
    return status;
  }
  // The first status other than kDone becomes the exit status: requests ending 0, 2, 0, 5 exit
  // with 2. Later successes do not hide it.
  Status first = kDone;
  LineReader reader(in_fd);
  std::string line;
  for (int number = 1;; ++number) {
    const auto got = reader.Next(line);
    if (got == LineReader::Got::End) break;
    if (got == LineReader::Got::TooLong) {
      Complain(err_fd, "line " + std::to_string(number) + ": longer than any request");
      // Ends the run, though earlier lines have already been sent; an earlier failure takes
      // precedence over the bad line.
      return first == kDone ? kBadUse : first;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipped lines still count, so the number in a complaint is the line's place in the input.
    if (Blank(line)) continue;
    const auto request = ParseRequestLine(line, error);
    // When parsing fails, `params` still holds the previous line's value, so `request` is tested
    // first below.
    if (request) params = RequestParams(request->params, options.raw, session.charset, error);
    if (!request || !params) {
      Complain(err_fd, "line " + std::to_string(number) + ": " + error);
      return first == kDone ? kBadUse : first;
    }
    const bool go_on = session.Send(request->code, *params, status);
    if (first == kDone) first = status;
    // A device error or a busy port lets the run go on; a failed call, unwritable output or a
    // reply no driver gives ends it.
    if (!go_on) break;
  }
  return first;
}

}  // namespace kaldo_call_tool
