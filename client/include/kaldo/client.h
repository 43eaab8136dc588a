/* libkaldo: the C client of the kaldo driver's sockets, for till programs.
 *
 * A connection sends documents (a receipt, cash in and out, a report: one
 * request each, executed once under the till's id) and single commands to
 * the driver of one vector, and returns its replies: a document's state,
 * number and change, or the driver's result code and the result text, split
 * into fields with "/," resolved. The command table (names of commands and
 * answer fields, the constants of kaldo/constants.h), the texts of the
 * register's error codes and "did it run?" after a lost answer come with it.
 * Texts of single commands are code page 866, as the driver speaks;
 * kaldo_to_866() and kaldo_from_866() convert from and to UTF-8. Documents
 * and their results are UTF-8. The manual pages: libkaldo(3) and the pages
 * it names.
 *
 * Blocking: a call blocks until the driver has answered, or until the
 * connection's time-out (kaldo_set_timeout(); none by default) has passed.
 * The driver answers every request, after an exchange with the register that
 * the link's retry limits bound (well under a second with a register that
 * answers, about five seconds with a silent one, minutes at worst with one
 * that keeps acknowledging and never answers), and requests of all clients
 * wait their turn. A call that times out fails with ETIMEDOUT and closes the
 * connection: the request may still run, and its late reply can never answer
 * a later request. A program with an event loop uses kaldo_send(), poll() on
 * kaldo_fd() and kaldo_receive() instead. A signal handler that returns does
 * not end a call (interrupted system calls are restarted); the library never
 * raises SIGPIPE.
 *
 * "Not sent" or "may have run": after a failed call (-1) errno tells which.
 *   nothing was sent, the call may be repeated: EINVAL, E2BIG, EBUSY, EPIPE
 *     (the driver had closed the connection), and the errors of kaldo_open()
 *     when the connection had to be made anew (ENOENT, ECONNREFUSED, EACCES...);
 *   the request had left, the command may have run: ECONNRESET (the driver
 *     went away before it answered), EPROTO (the peer gives no driver's
 *     reply), ETIMEDOUT.
 * A connection the driver has closed since the last call (a restarted
 * driver) is made anew before anything is sent on it.
 *
 * Threads: a connection is used by one thread at a time; distinct connections
 * may be used by distinct threads at once (the driver runs their requests one
 * at a time). Every function that takes no connection is safe in any thread.
 *
 * Memory: kaldo_open() allocates the connection, kaldo_close() frees it;
 * kaldo_receipt_new() a receipt, kaldo_receipt_free() frees it. Nothing else
 * is allocated for the caller: a kaldo_reply and a kaldo_document_result are
 * the caller's own storage (on the stack, say), and every string returned
 * lives as long as the reply or result it came from, or for ever (tables and
 * texts).
 */
#ifndef KALDO_CLIENT_H
#define KALDO_CLIENT_H

#include <stddef.h>

#include <kaldo/constants.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KALDO_API __attribute__((visibility("default")))
#else
#define KALDO_API
#endif

/* The library's version: these at build time, kaldo_version() at run time. */
#define KALDO_VERSION_MAJOR 1
#define KALDO_VERSION_MINOR 1
#define KALDO_VERSION_PATCH 0
#define KALDO_VERSION_STRING "1.1.0"

/* The driver's result codes (kaldo_call's return value). */
#define KALDO_OK 0              /* the register answered; its error code is field 1 */
#define KALDO_LINK_FAILURE 1    /* no valid answer from the register: the command may have run */
#define KALDO_PORT_BUSY 3       /* the serial port cannot be opened: nothing was sent */
#define KALDO_BAD_SPEED 4       /* the driver's speed code is invalid: nothing was sent */
#define KALDO_VERSION_REPLY 187 /* the reply to the version query, code 0 */
/* Up to version 1.0 the version reply was KALDO_VERSION, the name every C
 * library gives its own version: it is no longer defined, so that old code
 * stops at the build instead of comparing with another number. Such code
 * builds unchanged with -DKALDO_OLD_NAMES. */
#ifdef KALDO_OLD_NAMES
#define KALDO_VERSION KALDO_VERSION_REPLY
#endif

/* The driver takes at most this many parameter bytes. */
#define KALDO_PARAMS_MAX 255

typedef struct kaldo_conn kaldo_conn;

/* A reply: declare one and let kaldo_call() fill it (it does on every
 * return, failures included); read it only through the functions below. Its
 * members are private. */
typedef struct kaldo_reply {
  int result_;
  unsigned count_;
  char text_[256];                /* the result text as received */
  char fields_[512];              /* the fields, each ending with a zero byte */
  unsigned short field_at_[256];  /* where each field starts in fields_ */
} kaldo_reply;

/* Connects to the driver of `vector` (0 to 255, 0x60 for the usual one) at
 * <rundir>/kaldo-VV.sock, <rundir> found as the driver finds it:
 * $KALDO_RUNTIME_DIR when set, else $XDG_RUNTIME_DIR/kaldo, else
 * /tmp/kaldo-<uid>. NULL with errno when no driver answers: ENOENT or
 * ECONNREFUSED (no driver listens), EACCES (the socket is not ours to use),
 * ENOTDIR or EPERM (a default <rundir> that is not a directory, not our own,
 * or writable by others, which the driver itself would refuse), ENAMETOOLONG,
 * EINVAL (no such vector), ENOMEM. */
KALDO_API kaldo_conn *kaldo_open(int vector);

/* kaldo_open() with the socket in `runtime_dir` as given (NULL: found as
 * kaldo_open() finds it), whatever the environment says. */
KALDO_API kaldo_conn *kaldo_open_at(const char *runtime_dir, int vector);

/* The library's version at run time, "1.1.0". */
KALDO_API const char *kaldo_version(void);

/* Closes the connection and frees it; NULL is ignored. */
KALDO_API void kaldo_close(kaldo_conn *conn);

/* Writes the socket path of `vector` into `buf` (as kaldo_open looks for it);
 * 0, or -1 with errno as kaldo_open's (the path is written all the same) or
 * ERANGE when `size` is too small. */
KALDO_API int kaldo_socket_path(int vector, char *buf, size_t size);

/* Sends command `code` (1 to 255; 0 is the driver's version query) with
 * `params` (code page 866, fields separated by commas, "/," for a comma
 * inside a field; NULL for none; at most KALDO_PARAMS_MAX bytes) and fills
 * `reply`. Returns the driver's result code (KALDO_OK ...), or -1 with errno
 * when the connection fails ("not sent" or "may have run" above). After -1
 * the next call connects anew. */
KALDO_API int kaldo_call(kaldo_conn *conn, unsigned code, const char *params, kaldo_reply *reply);

/* How long a call of this connection may wait for the driver, in
 * milliseconds; 0 (the default) waits as long as the driver takes. 0, or -1
 * with EINVAL (a negative time). A call that times out returns -1 with
 * ETIMEDOUT: the request may still run. */
KALDO_API int kaldo_set_timeout(kaldo_conn *conn, int milliseconds);

/* kaldo_call() in two halves, for a poll() loop: kaldo_send() sends the
 * request (0, or -1 with errno as kaldo_call's; EBUSY while a request is
 * outstanding); then poll kaldo_fd() for POLLIN and call kaldo_receive(),
 * which never blocks: the result code with `reply` filled, or -1 with EAGAIN
 * while the reply is not all there (poll again), or -1 with another errno (the
 * connection is closed; the command may have run). kaldo_fd() is -1 while
 * the connection is closed, and changes when it is made anew: take it after
 * each kaldo_send(). kaldo_abandon() gives up the outstanding request (it may
 * still run) and closes the connection; the next call connects anew. */
KALDO_API int kaldo_send(kaldo_conn *conn, unsigned code, const char *params);
KALDO_API int kaldo_fd(const kaldo_conn *conn);
KALDO_API int kaldo_receive(kaldo_conn *conn, kaldo_reply *reply);
KALDO_API void kaldo_abandon(kaldo_conn *conn);

/* The result code the reply was filled with (-1 after a failed connection). */
KALDO_API int kaldo_reply_result(const kaldo_reply *reply);

/* The result text as the driver sent it (code page 866; empty after a failure). */
KALDO_API const char *kaldo_reply_text(const kaldo_reply *reply);

/* The result text's comma fields, "/," resolved: field 0 the command code and
 * field 1 the register's error code (two hexadecimal digits each), then the
 * answer fields. The version reply is one field. kaldo_reply_field() gives
 * NULL for `i` beyond the count. */
KALDO_API size_t kaldo_reply_count(const kaldo_reply *reply);
KALDO_API const char *kaldo_reply_field(const kaldo_reply *reply, size_t i);

/* The command code and the register's error code of the text, or -1 when it
 * has none (a failure, the version reply). */
KALDO_API int kaldo_reply_command(const kaldo_reply *reply);
KALDO_API int kaldo_reply_error(const kaldo_reply *reply);

/* The command table's name of field `i` ("command", "error", then the answer
 * names of the reply's command code, e.g. "change" for field 3 of 0x85), or
 * NULL when the table has none for it. */
KALDO_API const char *kaldo_reply_name(const kaldo_reply *reply, size_t i);

/* The answer field of that name, or NULL when the reply has none. */
KALDO_API const char *kaldo_reply_get(const kaldo_reply *reply, const char *name);

/* Texts in UTF-8: of a register error code (0x00 to 0xC8, 160 texts), and of
 * a driver result code (0 to 4). Any other code gives "Неизвестный код ошибки". */
KALDO_API const char *kaldo_error_text(int device_error);
KALDO_API const char *kaldo_result_text(int result);

/* The command table: the code of a command name ("sale"), -1 when unknown;
 * the name and the Russian title (UTF-8) of a code, NULL when the driver has
 * no frame for it. */
KALDO_API int kaldo_command_code(const char *name);
KALDO_API const char *kaldo_command_name(unsigned code);
KALDO_API const char *kaldo_command_title(unsigned code);

/* Did it run? After a lost answer (result 1, or -1 once the request was
 * sent) the command may have run on the register all the same. The checked
 * call reads what the command changes before sending it and again after such
 * a failure, and tells:
 *   KALDO_CHECK_DOCUMENT  the status's document number (0x11): closing or
 *                         cancelling a receipt, the shift reports, cash in
 *                         and out, fiscalization and the fiscal reports;
 *   KALDO_CHECK_SUBTOTAL  the receipt's subtotal (0x89, which the register
 *                         prints): the registrations inside a receipt;
 *   KALDO_CHECK_NONE      every other code: a lost answer cannot be told.
 * The readings use the command's own password (its first field). */
#define KALDO_CHECK_NONE 0
#define KALDO_CHECK_DOCUMENT 1
#define KALDO_CHECK_SUBTOTAL 2
KALDO_API int kaldo_check_of(unsigned code);

#define KALDO_EXECUTED 1         /* the command ran: do not send it again */
#define KALDO_NOT_EXECUTED 2     /* it did not run: it may be sent again */
#define KALDO_CANNOT_TELL 3      /* unknown: look at the register (its tape, its status) */
#define KALDO_NO_SUCH_COMMAND 4  /* the driver has no frame for the code: nothing was sent */

/* kaldo_call() with the check. Returns what kaldo_call() returns for the
 * command and sets `*outcome`. With a driver that has the JSON socket it is
 * kaldo_call_id() under a fresh id (the driver reads before and after; a
 * till that wants to ask again after a failed call names the id itself with
 * kaldo_call_id()); with one that has none, the library reads itself, as
 * follows. A result 0 is KALDO_EXECUTED with error 00,
 * else KALDO_NOT_EXECUTED (the register refused it), and KALDO_CANNOT_TELL when
 * the reply is of another command than the one sent; results 3 and 4 are
 * KALDO_NOT_EXECUTED. A code the command table does not have (0x70, 0xFD) is
 * not sent: -1 with EINVAL and KALDO_NO_SUCH_COMMAND. After a lost answer the reading is repeated until the
 * register answers it (for up to 30 seconds): a changed value is
 * KALDO_EXECUTED, the same value KALDO_NOT_EXECUTED, no reading (or a code
 * without a check) KALDO_CANNOT_TELL. When the reading before the command
 * fails, the command is not sent: its result, and KALDO_NOT_EXECUTED. The
 * check assumes that no other client changes the register meanwhile. */
KALDO_API int kaldo_call_checked(kaldo_conn *conn, unsigned code, const char *params, kaldo_reply *reply,
                                 int *outcome);

/* Documents: a whole receipt (or cash in and out, an X or a Z report) in one
 * request on the driver's JSON socket <rundir>/kaldo-VV.json, executed by the
 * driver from its first command to its last, and journaled under an id that
 * the till chooses (1 to 64 characters of A-Za-z0-9._:/-). The same id sent
 * again is never executed twice: the driver answers from its journal. So a
 * call that failed after the request had left (ETIMEDOUT, ECONNRESET) is
 * resolved by kaldo_query() of the same id, or by submitting it again.
 *
 *   kaldo_receipt *r = kaldo_receipt_new(30);
 *   kaldo_receipt_item(r, KALDO_ITEM_SALE, "1.000", "123.45", 1, NULL, "Хлеб");
 *   kaldo_receipt_payment(r, 1, "200.00");
 *   kaldo_document_result result;
 *   if (kaldo_submit_receipt(conn, "till1:000172", r, &result) == KALDO_DOC_DONE)
 *     printf("document %d, change %s\n", kaldo_document_number(&result),
 *            kaldo_document_change(&result));
 *   kaldo_receipt_free(r);
 *
 * A result is the caller's storage, as a reply is, and filled on every return. */
typedef struct kaldo_document_result {
  int state_;
  int document_number_;
  int error_;
  int replayed_;
  char total_[32];
  char change_[32];
  char error_text_[512];
  char message_[512];
} kaldo_document_result;

/* The states (the functions' return values). */
#define KALDO_DOC_DONE 1         /* executed: document number, total and change */
#define KALDO_DOC_REFUSED 2      /* refused before anything was registered: error and its text */
#define KALDO_DOC_ANNULLED 3     /* a receipt begun and cancelled: the message says why */
#define KALDO_DOC_ATTENTION 4    /* the driver cannot tell what happened: look at the register */
#define KALDO_DOC_RUNNING 5      /* still running (a query, a cancel) */
#define KALDO_DOC_UNKNOWN 6      /* the journal has no such id */
#define KALDO_DOC_BAD_REQUEST 7  /* the driver refused the request itself: nothing was executed */
#define KALDO_DOC_ID_REUSED 8    /* the id was used for another document: nothing was executed */

/* Sends the document (a JSON object in UTF-8, the protocol's DOC) under `id`
 * and waits until it has ended. Returns its state (KALDO_DOC_...), or -1
 * with errno: EINVAL (a bad id, a text that is no JSON object: nothing
 * sent), the connection's errors as kaldo_call's (after ETIMEDOUT or
 * ECONNRESET the document may run or have run: ask kaldo_query()). */
KALDO_API int kaldo_submit_json(kaldo_conn *conn, const char *id, const char *document_json,
                                kaldo_document_result *result);
/* The journal's state of `id` at once (KALDO_DOC_RUNNING while it runs). */
KALDO_API int kaldo_query(kaldo_conn *conn, const char *id, kaldo_document_result *result);
/* Asks the driver to cancel the document `id`; its state after the request
 * (a document waiting for paper is annulled). */
KALDO_API int kaldo_cancel(kaldo_conn *conn, const char *id, kaldo_document_result *result);

/* What a result holds: its state, the document number (-1 when none), total
 * and change as decimal strings ("" when none), the register's error code
 * (-1 when none; 0 for a document the driver refused itself) and its text,
 * the driver's message or reason, whether it came from the journal. */
KALDO_API int kaldo_document_state(const kaldo_document_result *result);
KALDO_API int kaldo_document_number(const kaldo_document_result *result);
KALDO_API const char *kaldo_document_total(const kaldo_document_result *result);
KALDO_API const char *kaldo_document_change(const kaldo_document_result *result);
KALDO_API int kaldo_document_error(const kaldo_document_result *result);
KALDO_API const char *kaldo_document_error_text(const kaldo_document_result *result);
KALDO_API const char *kaldo_document_message(const kaldo_document_result *result);
KALDO_API int kaldo_document_replayed(const kaldo_document_result *result);
/* "done", "refused" ... of a state; NULL for none. */
KALDO_API const char *kaldo_state_name(int state);

/* A receipt built without JSON. Money is a decimal string of up to 2
 * decimals ("123.45"), a quantity one of up to 3 ("2.500"); `taxes` is four
 * tax group numbers or NULL for none; texts are UTF-8. Each function returns
 * 0, or -1 with EINVAL (a value the protocol cannot carry: nothing added). */
typedef struct kaldo_receipt kaldo_receipt;
#define KALDO_ITEM_SALE 1
#define KALDO_ITEM_RETURN_SALE 2
#define KALDO_ITEM_STORNO 3
#define KALDO_ADJUST_DISCOUNT 1
#define KALDO_ADJUST_SURCHARGE 2
#define KALDO_ADJUST_DISCOUNT_STORNO 3
#define KALDO_ADJUST_SURCHARGE_STORNO 4
KALDO_API kaldo_receipt *kaldo_receipt_new(int password); /* NULL with ENOMEM */
KALDO_API void kaldo_receipt_free(kaldo_receipt *receipt);
KALDO_API int kaldo_receipt_item(kaldo_receipt *receipt, int kind, const char *quantity, const char *price,
                                 int department, const int *taxes, const char *text);
KALDO_API int kaldo_receipt_adjust(kaldo_receipt *receipt, int kind, const char *sum, const int *taxes,
                                   const char *text);
/* Payment `type` 1 (cash) to 4; every type is "0" until set. */
KALDO_API int kaldo_receipt_payment(kaldo_receipt *receipt, int type, const char *sum);
KALDO_API int kaldo_receipt_text(kaldo_receipt *receipt, const char *text);
/* The document as JSON, valid until the receipt changes or is freed. */
KALDO_API const char *kaldo_receipt_json(kaldo_receipt *receipt);
/* kaldo_submit_json() of the receipt. */
KALDO_API int kaldo_submit_receipt(kaldo_conn *conn, const char *id, kaldo_receipt *receipt,
                                   kaldo_document_result *result);

/* One command under `id` on the JSON socket: the driver itself reads the
 * register before and after it, between no other client's commands, and
 * journals the id like a document's (the same id again is answered from the
 * journal, never executed twice). Returns and fills as kaldo_call_checked();
 * an id used before for another command gives -1 with EEXIST and
 * KALDO_NOT_EXECUTED, a request the driver refuses -1 with EINVAL. */
KALDO_API int kaldo_call_id(kaldo_conn *conn, const char *id, unsigned code, const char *params,
                            kaldo_reply *reply, int *outcome);

/* Conversions between UTF-8 and code page 866 into `out` (with its zero
 * byte): the length written, or -1 with errno: EILSEQ (a character without a
 * code page 866 form, or invalid UTF-8), ERANGE (`size` too small). */
KALDO_API int kaldo_to_866(const char *utf8, char *out, size_t size);
KALDO_API int kaldo_from_866(const char *cp866, char *out, size_t size);

/* One parameter field as text: "/" becomes "//" and "," becomes "/,", so the
 * text stays one field (a product name with a comma). Length or -1 (ERANGE). */
KALDO_API int kaldo_escape(const char *field, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* KALDO_CLIENT_H */
