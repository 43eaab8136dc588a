// The C interface of kaldo/client.h over the library's C++ rooms. No
// exception leaves it: a failure is a return value and errno.
#include <kaldo/client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "charset.h"
#include "checked_call.h"
#include "command_table.h"
#include "connection.h"
#include "documents.h"
#include "fields.h"
#include "runtime_dir.h"

// The state behind a handle. kaldo_open_at fills it and connects only `connection`; `json` waits
// for the first request that goes through JsonCall. Vector and directory are kept because both
// sockets are located again at each reconnection.
struct kaldo_conn {
  std::uint8_t vector = 0x60;
  std::string runtime_dir;  // empty: found as the driver finds it
  int timeout_ms = 0;       // 0: none
  kaldo_client::Connection connection;
  kaldo_client::LineConnection json;  // the JSON socket, connected at its first use
};

// Gives C callers an opaque handle for the builder; kaldo_receipt_new makes it and
// kaldo_receipt_free ends it.
struct kaldo_receipt {
  explicit kaldo_receipt(int password) : builder(password) {}
  kaldo_client::ReceiptBuilder builder;
};

namespace {

using kaldo_client::CallOutcome;

// Returns -1 so that an entry point can set errno and leave in one expression.
int Fail(int error) {
  errno = error;
  return -1;
}

// Must be asked before a vector is narrowed to one byte: 256 would otherwise turn into vector 0
// and reach another driver.
bool ValidVector(int vector) { return vector >= 0 && vector <= 255; }

kaldo_client::SocketPath SocketOf(const kaldo_conn& conn, const char* kind = "sock") {
  return kaldo_client::LocateSocket(conn.vector, conn.runtime_dir, kind);
}

// 0 when connected to the driver of the connection's vector, else an errno value.
int Connect(kaldo_conn& conn) {
  const kaldo_client::SocketPath socket = SocketOf(conn);
  if (socket.error != 0) return socket.error;
  return conn.connection.stream().Connect(socket.path);
}

// A request goes out on a connection that is still there: one the driver
// closed meanwhile (a restart) is replaced before anything is sent on it.
int Ready(kaldo_conn& conn) {
  // Asked first, so that a connection with a request still open is neither written to nor replaced
  // below. The caller gets EBUSY until that reply is collected or the connection is abandoned.
  if (conn.connection.Outstanding()) return EBUSY;
  if (conn.connection.Usable()) return 0;
  conn.connection.Close();
  return Connect(conn);
}

// The driver would cut longer parameters: a shortened command is worse than none.
int Sendable(unsigned code, std::string_view params) {
  // The code is judged first, so code 256 gives EINVAL however long its parameters are. Exactly
  // KALDO_PARAMS_MAX bytes still pass. Callers rely on this check before they cast the code to one
  // byte.
  return code > 255 ? EINVAL : params.size() > KALDO_PARAMS_MAX ? E2BIG : 0;
}

// A driver that closed the connection just as the request went (a restart)
// took nothing of it: the request may go once more, on a new connection.
bool GoesAgain(const kaldo_client::Failure& failure, int attempt) {
  // Both conditions guard against running a command twice: nothing of the request may have left,
  // and only attempt 0 qualifies, so a request is tried at most two times.
  return attempt == 0 && failure.error == EPIPE && !failure.sent;
}

// Makes one call with its reply and reports failures in the outcome instead of errno, so that both
// the plain call and CheckedCall can use it. An unsendable request never enters the loop, because
// the loop condition sees the error first.
CallOutcome CallOnce(kaldo_conn& conn, unsigned code, std::string_view params) {
  CallOutcome call;
  call.error = Sendable(code, params);
  for (int attempt = 0; call.error == 0; ++attempt) {
    call.error = Ready(conn);
    if (call.error != 0) break;
    // The deadline is taken anew for each attempt, so a call that is repeated may last longer than
    // timeout_ms in total.
    const kaldo_client::Failure failure = conn.connection.Call(
        static_cast<std::uint8_t>(code), params, call.reply, kaldo_client::DeadlineAfter(conn.timeout_ms));
    call.error = failure.error;
    call.sent = failure.sent;
    if (!GoesAgain(failure, attempt)) break;
    // Clearing the error lets the loop condition pass again: EPIPE at attempt 0 with nothing sent
    // leads to Ready, which can reconnect, and then to attempt 1, whose failure is final.
    call.error = 0;
  }
  // Whatever a broken call left in the reply is dropped. Result -1 together with `sent` is what
  // CheckedCall uses to tell a lost answer from a command that never left.
  if (call.error != 0) call.reply = {-1, {}};
  return call;
}

// 0 with the reply line read into `reply`, else an errno value. A reply that
// is none of the protocol's is EPROTO: the peer is no driver of documents.
int JsonCall(kaldo_conn& conn, const std::string& line, kaldo_client::DocumentReply& reply) {
  std::string answer;
  for (int attempt = 0;; ++attempt) {
    // Checked on each round, so the same lines serve the first use of the socket and the
    // replacement of a connection that the driver has closed.
    if (!conn.json.Usable()) {
      conn.json.Close();
      const kaldo_client::SocketPath socket = SocketOf(conn, "json");
      // Errors of locating and connecting are returned unchanged: kaldo_call_checked recognises a
      // driver without a JSON socket by ENOENT or ECONNREFUSED.
      if (socket.error != 0) return socket.error;
      if (const int error = conn.json.stream().Connect(socket.path); error != 0) return error;
    }
    const kaldo_client::Failure failure = conn.json.Call(line, answer, kaldo_client::DeadlineAfter(conn.timeout_ms));
    if (failure.error == 0) break;
    if (!GoesAgain(failure, attempt)) return failure.error;
  }
  reply = kaldo_client::ParseReply(answer);
  // A document's reply carries a state and a command's reply an outcome; a line with neither is
  // refused. The connection is closed as well, so the next request starts on a new one.
  if (reply.state == kaldo_client::State::kNone && reply.outcome.empty()) {
    conn.json.Close();
    return EPROTO;
  }
  return 0;
}

// N is the size of the destination array, deduced by the compiler. Longer text is cut to N - 1
// bytes so that the terminator fits: with N = 4, "12345" becomes "123".
template <std::size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  const std::size_t length = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), length);
  to[length] = '\0';
}

// A null result is allowed, for callers that need only the returned state.
void FillResult(kaldo_document_result* result, const kaldo_client::DocumentReply& from) {
  if (!result) return;
  result->state_ = static_cast<int>(from.state);
  result->document_number_ = from.document_number;
  result->error_ = from.error;
  result->replayed_ = from.replayed ? 1 : 0;
  CopyText(result->total_, from.total);
  CopyText(result->change_, from.change);
  CopyText(result->error_text_, from.error_text);
  CopyText(result->message_, from.message);
}

// A request about `id` made by `line`: the state, or -1 with errno.
int DocumentRequest(kaldo_conn* conn, const char* id, const std::function<std::optional<std::string>()>& line,
                    kaldo_document_result* result) {
  kaldo_client::DocumentReply reply;
  // The order matters: ValidId sees the id only once it is known not to be null, and the request
  // is built only after this check has passed.
  int error = conn && id && kaldo_client::ValidId(id) ? 0 : EINVAL;
  try {
    std::optional<std::string> request;
    // The line is built through a callable so that its allocations happen inside this try block
    // and never with a null id. An empty optional means there is nothing valid to send and becomes
    // EINVAL.
    if (error == 0) request = line();
    if (error == 0 && !request) error = EINVAL;
    if (error == 0) error = JsonCall(*conn, *request, reply);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  // On an error the result is filled from a default reply, so the caller does not read values left
  // from an earlier request.
  if (error != 0) reply = {};
  FillResult(result, reply);
  return error != 0 ? Fail(error) : static_cast<int>(reply.state);
}

// The single command with an id, as a CallOutcome and its outcome.
kaldo_client::Checked CallWithId(kaldo_conn& conn, const std::string& id, unsigned code, std::string_view params,
                                 int& error) {
  // The starting value is the answer for a request that never left: result -1 and not executed.
  // The early returns below depend on it.
  kaldo_client::Checked checked{{{-1, {}}, 0, false}, kaldo_client::Outcome::kNotExecuted};
  error = Sendable(code, params);
  // Sendable has already refused codes above 255, so the cast cannot turn one command into
  // another.
  if (error == 0 && !kaldo_client::FindCommand(static_cast<std::uint8_t>(code))) {
    checked.outcome = kaldo_client::Outcome::kNoSuchCommand;
    error = EINVAL;
  }
  if (error == 0 && !kaldo_client::ValidId(id)) error = EINVAL;
  if (error != 0) return checked;
  kaldo_client::DocumentReply reply;
  // The JSON line carries UTF-8 while the C interface takes parameters in code page 866, so they
  // are converted here and the reply is converted back below.
  error = JsonCall(conn, kaldo_client::CommandLine(id, static_cast<int>(code), kaldo_client::FromCp866(params, "UTF-8")),
                   reply);
  // The four errors listed count as not executed; another one, such as EPROTO, leaves the outcome
  // open, because the command may have reached the register.
  if (error != 0) {
    // Left and unanswered: only the journal can tell now.
    checked.outcome = error == ENOENT || error == ECONNREFUSED || error == EACCES || error == EPIPE
                          ? kaldo_client::Outcome::kNotExecuted
                          : kaldo_client::Outcome::kCannotTell;
    return checked;
  }
  // The driver refused the request itself, so the outcome stays not executed. EEXIST sets an id
  // that was already used apart from a malformed request.
  if (reply.state == kaldo_client::State::kBadRequest || reply.state == kaldo_client::State::kIdReused) {
    error = reply.state == kaldo_client::State::kIdReused ? EEXIST : EINVAL;
    return checked;
  }
  checked.call.reply.result = reply.result;
  // A reply with a character that has no 866 form gives empty text; the result and the outcome are
  // still reported.
  checked.call.reply.text = kaldo_client::ToCp866(reply.reply, "UTF-8").value_or(std::string());
  // Only the two exact words give a definite answer. A missing or unfamiliar outcome becomes
  // cannot tell, so it is not mistaken for leave to repeat the command.
  checked.outcome = reply.outcome == "executed"       ? kaldo_client::Outcome::kExecuted
                    : reply.outcome == "not_executed" ? kaldo_client::Outcome::kNotExecuted
                                                      : kaldo_client::Outcome::kCannotTell;
  // Comes after the outcome was read in order to override it: with a negative result even
  // "executed" is reported as EPROTO and cannot tell.
  if (reply.result < 0) {
    error = EPROTO;
    checked.outcome = kaldo_client::Outcome::kCannotTell;
  }
  return checked;
}

// Lets CheckedCall send its readings and the command itself through CallOnce on one connection. It
// only refers to the connection, which must outlive it.
class ConnectionCaller : public kaldo_client::Caller {
 public:
  explicit ConnectionCaller(kaldo_conn& conn) : conn_(conn) {}
  CallOutcome Call(std::uint8_t code, std::string_view params) override { return CallOnce(conn_, code, params); }

 private:
  kaldo_conn& conn_;
};

// Copies a reply into the fixed buffers of the C struct. The fields are split from the text as it
// was cut to fit, so text and fields agree with each other.
void Fill(kaldo_reply& reply, const kaldo_client::Reply& from) {
  reply.result_ = from.result;
  reply.count_ = 0;
  const std::size_t length = std::min(from.text.size(), sizeof reply.text_ - 1);
  std::memcpy(reply.text_, from.text.data(), length);
  reply.text_[length] = '\0';
  std::size_t at = 0;
  for (const std::string& field : kaldo_client::SplitFields(std::string_view(reply.text_, length))) {
    // Fields lie one after another, each with its terminator, and the offset is noted before `at`
    // moves on. Fields "17" and "00" get offsets 0 and 3, and the next one would start at 6.
    reply.field_at_[reply.count_++] = static_cast<unsigned short>(at);
    std::memcpy(reply.fields_ + at, field.c_str(), field.size() + 1);
    at += field.size() + 1;
  }
}

// The result of a call as the C interface returns it, errno set on a failure.
int Returned(kaldo_reply* reply, const CallOutcome& call) {
  // The reply is filled on failures too, with result -1 and empty text, so its accessors do not
  // show an earlier call's answer.
  if (reply) Fill(*reply, call.reply);
  // A positive return is the driver's own result, passed on without touching errno; -1 with errno
  // stands for a failed call.
  return call.error != 0 ? Fail(call.error) : call.reply.result;
}

// The driver's two codes of a reply's text; none but after result 0.
kaldo_client::Codes CodesOf(const kaldo_reply* reply) {
  // Guards the two offsets read below: they are set only when at least two fields were split.
  if (!reply || reply->result_ != KALDO_OK || reply->count_ < 2) return {};
  return kaldo_client::CodesOf({reply->fields_ + reply->field_at_[0], reply->fields_ + reply->field_at_[1]});
}

// The buffer needs room for the terminator: a text of 10 bytes takes a size of 11, and with 10 the
// call fails with ERANGE and writes nothing. The returned length leaves the terminator out.
int Copied(const std::string& text, char* out, std::size_t size) {
  if (!out || text.size() >= size) return Fail(ERANGE);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

}  // namespace

extern "C" {

kaldo_conn* kaldo_open(int vector) { return kaldo_open_at(nullptr, vector); }

// Connects at once, so a driver that is not there shows up here and not at the first command. A
// null directory is stored as empty, which selects the driver's own way of finding it.
kaldo_conn* kaldo_open_at(const char* runtime_dir, int vector) {
  if (!ValidVector(vector)) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    auto conn = std::make_unique<kaldo_conn>();
    conn->vector = static_cast<std::uint8_t>(vector);
    conn->runtime_dir = runtime_dir ? runtime_dir : "";
    if (const int error = Connect(*conn); error != 0) {
      errno = error;
      return nullptr;
    }
    // Until this point the unique_ptr frees the connection on each failing path; from here the
    // caller owns it and ends it with kaldo_close.
    return conn.release();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
  }
}

// The value is read when a request starts, so a change applies from the next one. Zero removes the
// limit.
int kaldo_set_timeout(kaldo_conn* conn, int milliseconds) {
  if (!conn || milliseconds < 0) return Fail(EINVAL);
  conn->timeout_ms = milliseconds;
  return 0;
}

// For waiting on a reply in the caller's own event loop. Ready may have replaced the connection
// during kaldo_send, so ask for the descriptor again after sending.
int kaldo_fd(const kaldo_conn* conn) { return conn ? conn->connection.stream().fd() : -1; }

// The first half of a call: it returns once the request is sent, and kaldo_receive collects the
// reply. Until then Ready refuses a further request with EBUSY.
int kaldo_send(kaldo_conn* conn, unsigned code, const char* params) {
  if (!conn) return Fail(EINVAL);
  const std::string_view text = params ? params : "";
  int error = Sendable(code, text);
  // The same retry as in CallOnce: a second attempt is made only when the first met a closed
  // connection and nothing had left.
  for (int attempt = 0; error == 0; ++attempt) {
    error = Ready(*conn);
    if (error != 0) break;
    const kaldo_client::Failure failure =
        conn->connection.Send(static_cast<std::uint8_t>(code), text, kaldo_client::DeadlineAfter(conn->timeout_ms));
    error = failure.error;
    if (!GoesAgain(failure, attempt)) break;
    error = 0;
  }
  return error != 0 ? Fail(error) : 0;
}

int kaldo_receive(kaldo_conn* conn, kaldo_reply* reply) {
  // Starts as the answer for a null connection; with a real one, the error is overwritten by what
  // Receive reports.
  CallOutcome call{{-1, {}}, EINVAL, false};
  if (conn) {
    try {
      const auto failure = conn->connection.Receive(call.reply, std::nullopt, false);
      call.error = failure ? failure->error : 0;
    } catch (const std::bad_alloc&) {
      call.error = ENOMEM;
    }
  }
  if (call.error != 0) call.reply = {-1, {}};
  return Returned(reply, call);
}

// Gives up a reply by closing the connection it would arrive on, so it cannot be taken for the
// answer to a later command. The handle stays valid, and the JSON connection is not touched.
void kaldo_abandon(kaldo_conn* conn) {
  if (conn) conn->connection.Close();
}

const char* kaldo_version(void) { return KALDO_VERSION_STRING; }

// Destroys both connections with the handle. Null is allowed, since deleting a null pointer does
// nothing.
void kaldo_close(kaldo_conn* conn) { delete conn; }

int kaldo_socket_path(int vector, char* buf, size_t size) {
  if (!ValidVector(vector)) return Fail(EINVAL);
  try {
    const kaldo_client::SocketPath socket = kaldo_client::LocateSocket(static_cast<std::uint8_t>(vector));
    // The path is copied before the lookup's error is reported, so a caller can name the socket in
    // its message even when the call fails. A buffer that is too small takes precedence, as
    // ERANGE.
    if (Copied(socket.path, buf, size) < 0) return -1;
    return socket.error != 0 ? Fail(socket.error) : 0;
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

// The plain call, with no word on whether a command ran when its answer is lost;
// kaldo_call_checked and kaldo_call_id report that.
int kaldo_call(kaldo_conn* conn, unsigned code, const char* params, kaldo_reply* reply) {
  if (!conn) return Returned(reply, {{-1, {}}, EINVAL, false});
  try {
    return Returned(reply, CallOnce(*conn, code, params ? params : ""));
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

int kaldo_call_checked(kaldo_conn* conn, unsigned code, const char* params, kaldo_reply* reply, int* outcome) {
  // The range is checked here because the fallback below casts the code to one byte, where 0x111
  // would become 0x11.
  if (!conn || code > 255) {
    if (outcome) *outcome = KALDO_NOT_EXECUTED;
    return Returned(reply, {{-1, {}}, EINVAL, false});
  }
  try {
    // Starting with ENOENT makes code 0, which skips the JSON request, take the same fallback as a
    // driver without that socket.
    int error = ENOENT;
    // The version query is the driver's own, never the register's: no id for it.
    kaldo_client::Checked with_id;
    // The id is new for each call and is not handed back, so a caller who wants to ask about the
    // command later needs kaldo_call_id.
    if (code != 0) with_id = CallWithId(*conn, kaldo_client::FreshId(), code, params ? params : "", error);
    // A driver without the JSON socket: the library reads before and after itself.
    if (error != ENOENT && error != ECONNREFUSED) {
      if (outcome) *outcome = static_cast<int>(with_id.outcome);
      return error != 0 ? Returned(reply, {{-1, {}}, error, false}) : Returned(reply, with_id.call);
    }
    ConnectionCaller caller(*conn);
    const kaldo_client::Checked checked =
        kaldo_client::CheckedCall(caller, static_cast<std::uint8_t>(code), params ? params : "");
    if (outcome) *outcome = static_cast<int>(checked.outcome);
    return Returned(reply, checked.call);
  } catch (const std::bad_alloc&) {
    // Memory may have run out before or after the command was sent, so neither definite outcome
    // would be justified.
    if (outcome) *outcome = KALDO_CANNOT_TELL;
    return Fail(ENOMEM);
  }
}

// Takes the id from the caller, who can use it again after an uncertain outcome. There is no
// fallback to readings here: without the JSON socket the call fails with that socket's error.
int kaldo_call_id(kaldo_conn* conn, const char* id, unsigned code, const char* params, kaldo_reply* reply,
                  int* outcome) {
  if (outcome) *outcome = KALDO_NOT_EXECUTED;
  if (!conn || !id) return Returned(reply, {{-1, {}}, EINVAL, false});
  try {
    int error = 0;
    const kaldo_client::Checked checked = CallWithId(*conn, id, code, params ? params : "", error);
    if (outcome) *outcome = static_cast<int>(checked.outcome);
    return error != 0 ? Returned(reply, {{-1, {}}, error, false}) : Returned(reply, checked.call);
  } catch (const std::bad_alloc&) {
    if (outcome) *outcome = KALDO_CANNOT_TELL;
    return Fail(ENOMEM);
  }
}

int kaldo_submit_json(kaldo_conn* conn, const char* id, const char* document_json, kaldo_document_result* result) {
  // The lambda runs inside DocumentRequest after the id was checked. A null document yields no
  // line and so EINVAL; kaldo_submit_receipt relies on this.
  return DocumentRequest(
      conn, id, [&]() { return document_json ? kaldo_client::SubmitLine(id, document_json) : std::nullopt; }, result);
}

int kaldo_query(kaldo_conn* conn, const char* id, kaldo_document_result* result) {
  return DocumentRequest(conn, id, [&]() { return std::optional(kaldo_client::QueryLine(id)); }, result);
}

// The return value is the state the driver answered with, so a nonnegative value alone does not
// mean that the document was cancelled.
int kaldo_cancel(kaldo_conn* conn, const char* id, kaldo_document_result* result) {
  return DocumentRequest(conn, id, [&]() { return std::optional(kaldo_client::CancelLine(id)); }, result);
}

// These accessors accept a null result and answer with a neutral value: 0, -1 or "". The strings
// point into the result itself, so they last only until it is filled again or freed.
int kaldo_document_state(const kaldo_document_result* result) { return result ? result->state_ : 0; }
int kaldo_document_number(const kaldo_document_result* result) { return result ? result->document_number_ : -1; }
const char* kaldo_document_total(const kaldo_document_result* result) { return result ? result->total_ : ""; }
const char* kaldo_document_change(const kaldo_document_result* result) { return result ? result->change_ : ""; }
int kaldo_document_error(const kaldo_document_result* result) { return result ? result->error_ : -1; }
const char* kaldo_document_error_text(const kaldo_document_result* result) {
  return result ? result->error_text_ : "";
}
const char* kaldo_document_message(const kaldo_document_result* result) { return result ? result->message_ : ""; }
int kaldo_document_replayed(const kaldo_document_result* result) { return result ? result->replayed_ : 0; }
const char* kaldo_state_name(int state) { return kaldo_client::StateName(static_cast<kaldo_client::State>(state)); }

kaldo_receipt* kaldo_receipt_new(int password) {
  // The nothrow form reports a failed allocation as null, which is then turned into ENOMEM.
  kaldo_receipt* receipt = new (std::nothrow) kaldo_receipt(password);
  if (!receipt) errno = ENOMEM;
  return receipt;
}

// Frees the builder too, so text obtained from kaldo_receipt_json must not be used afterwards.
void kaldo_receipt_free(kaldo_receipt* receipt) { delete receipt; }

int kaldo_receipt_item(kaldo_receipt* receipt, int kind, const char* quantity, const char* price, int department,
                       const int* taxes, const char* text) {
  using Item = kaldo_client::ReceiptBuilder::Item;
  // Quantity and price are required, while a null text counts as empty. The range check also lets
  // the last branch of the mapping below stand for storno without testing for it.
  if (!receipt || !quantity || !price || kind < KALDO_ITEM_SALE || kind > KALDO_ITEM_STORNO) return Fail(EINVAL);
  const Item item = kind == KALDO_ITEM_SALE ? Item::kSale : kind == KALDO_ITEM_RETURN_SALE ? Item::kReturnSale : Item::kStorno;
  try {
    return receipt->builder.AddItem(item, quantity, price, department, taxes, text ? text : "") ? 0 : Fail(EINVAL);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

int kaldo_receipt_adjust(kaldo_receipt* receipt, int kind, const char* sum, const int* taxes, const char* text) {
  using Adjustment = kaldo_client::ReceiptBuilder::Adjustment;
  if (!receipt || !sum || kind < KALDO_ADJUST_DISCOUNT || kind > KALDO_ADJUST_SURCHARGE_STORNO) return Fail(EINVAL);
  // The order of this table must follow the KALDO_ADJUST numbers, which are counted from 1: kind 1
  // picks index 0, the discount, and kind 4 picks index 3. The check above keeps the index inside
  // the table.
  constexpr Adjustment kinds[] = {Adjustment::kDiscount, Adjustment::kSurcharge, Adjustment::kDiscountStorno,
                                  Adjustment::kSurchargeStorno};
  try {
    return receipt->builder.AddAdjustment(kinds[kind - 1], sum, taxes, text ? text : "") ? 0 : Fail(EINVAL);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

int kaldo_receipt_payment(kaldo_receipt* receipt, int type, const char* sum) {
  if (!receipt || !sum) return Fail(EINVAL);
  try {
    // A payment the builder refuses comes back as false and is reported as EINVAL.
    return receipt->builder.SetPayment(type, sum) ? 0 : Fail(EINVAL);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

int kaldo_receipt_text(kaldo_receipt* receipt, const char* text) {
  // Null is an error here, unlike the text of an item or an adjustment, where it means none.
  if (!receipt || !text) return Fail(EINVAL);
  try {
    return receipt->builder.SetText(text) ? 0 : Fail(EINVAL);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

// The pointer belongs to a std::string, so the caller must not free it. Copy the text if it has to
// outlast a change to the receipt.
const char* kaldo_receipt_json(kaldo_receipt* receipt) {
  if (!receipt) return nullptr;
  try {
    return receipt->builder.Json().c_str();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
  }
}

int kaldo_submit_receipt(kaldo_conn* conn, const char* id, kaldo_receipt* receipt, kaldo_document_result* result) {
  // A null receipt gives null JSON, which kaldo_submit_json answers with EINVAL, so no separate
  // check is needed.
  const char* json = kaldo_receipt_json(receipt);
  return kaldo_submit_json(conn, id, json, result);
}

int kaldo_reply_result(const kaldo_reply* reply) { return reply ? reply->result_ : -1; }

const char* kaldo_reply_text(const kaldo_reply* reply) { return reply ? reply->text_ : ""; }

size_t kaldo_reply_count(const kaldo_reply* reply) { return reply ? reply->count_ : 0; }

// Null marks an index past the last field, which keeps it apart from a field that is present but
// empty.
const char* kaldo_reply_field(const kaldo_reply* reply, size_t i) {
  if (!reply || i >= reply->count_) return nullptr;
  return reply->fields_ + reply->field_at_[i];
}

int kaldo_reply_command(const kaldo_reply* reply) { return CodesOf(reply).command; }

int kaldo_reply_error(const kaldo_reply* reply) { return CodesOf(reply).error; }

// Names come from the command table, chosen by the command code in the reply itself. The first two
// fields are the codes, so field 2 takes answer[0] and field 5 takes answer[3]; a field beyond the
// table's list has no name.
const char* kaldo_reply_name(const kaldo_reply* reply, size_t i) {
  const kaldo_client::Codes codes = CodesOf(reply);
  if (!codes.Present() || i >= reply->count_) return nullptr;
  if (i < 2) return i == 0 ? "command" : "error";
  const kaldo_client::CommandEntry* entry = kaldo_client::FindCommand(static_cast<std::uint8_t>(codes.command));
  return entry && i - 2 < entry->answer.size() ? entry->answer[i - 2] : nullptr;
}

const char* kaldo_reply_get(const kaldo_reply* reply, const char* name) {
  if (!name) return nullptr;
  // Starts after the two codes, so "command" and "error" are not looked up here;
  // kaldo_reply_command and kaldo_reply_error give them. If a name occurs twice, the first field
  // wins.
  for (std::size_t i = 2; i < kaldo_reply_count(reply); ++i) {
    const char* field_name = kaldo_reply_name(reply, i);
    if (field_name && std::strcmp(field_name, name) == 0) return kaldo_reply_field(reply, i);
  }
  return nullptr;
}

const char* kaldo_error_text(int device_error) { return kaldo_client::DeviceErrorText(device_error); }

const char* kaldo_result_text(int result) { return kaldo_client::DriverResultText(result); }

// Returns -1 for an unknown or null name, which cannot be confused with a code, as those are one
// byte and not negative.
int kaldo_command_code(const char* name) {
  const kaldo_client::CommandEntry* entry = name ? kaldo_client::FindCommand(std::string_view(name)) : nullptr;
  return entry ? entry->code : -1;
}

const char* kaldo_command_name(unsigned code) {
  // The bound is tested before the cast: 0x111 would otherwise be looked up as 0x11 and return
  // another command's name.
  const kaldo_client::CommandEntry* entry = code <= 255 ? kaldo_client::FindCommand(static_cast<std::uint8_t>(code)) : nullptr;
  return entry ? entry->name : nullptr;
}

const char* kaldo_command_title(unsigned code) {
  const kaldo_client::CommandEntry* entry = code <= 255 ? kaldo_client::FindCommand(static_cast<std::uint8_t>(code)) : nullptr;
  return entry ? entry->title : nullptr;
}

// Tells which reading CheckedCall compares for this command: the document number or the subtotal.
// An unknown code and a command without a check give the same answer.
int kaldo_check_of(unsigned code) {
  const kaldo_client::CommandEntry* entry = code <= 255 ? kaldo_client::FindCommand(static_cast<std::uint8_t>(code)) : nullptr;
  if (!entry) return KALDO_CHECK_NONE;
  switch (entry->check) {
    case kaldo_client::Check::kDocument:
      return KALDO_CHECK_DOCUMENT;
    case kaldo_client::Check::kSubtotal:
      return KALDO_CHECK_SUBTOTAL;
    case kaldo_client::Check::kNone:
      break;
  }
  return KALDO_CHECK_NONE;
}

int kaldo_to_866(const char* utf8, char* out, size_t size) {
  try {
    const auto converted = kaldo_client::ToCp866(utf8 ? utf8 : "", "UTF-8");
    // A zero byte inside the result would end the C string early, so it is refused like a
    // character without an 866 form.
    if (!converted || converted->find('\0') != std::string::npos) return Fail(EILSEQ);
    return Copied(*converted, out, size);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

// Size the buffer for growth: a Cyrillic letter is one byte in 866 and two in UTF-8, so three
// letters need 7 bytes with the terminator.
int kaldo_from_866(const char* cp866, char* out, size_t size) {
  try {
    return Copied(kaldo_client::FromCp866(cp866 ? cp866 : "", "UTF-8"), out, size);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

// Works on a single field, so escape each one before joining them into a parameter string. A null
// field is treated as empty.
int kaldo_escape(const char* field, char* out, size_t size) {
  try {
    return Copied(kaldo_client::EscapeField(field ? field : ""), out, size);
  } catch (const std::bad_alloc&) {
    return Fail(ENOMEM);
  }
}

}  // extern "C"
