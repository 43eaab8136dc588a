/* A receipt as a till program makes it, through libkaldo: two sales, the
 * closing with the change, then an X report. Against the demo's register
 * (tools/run-demo: frsim on vector 60, password 99):
 *
 *     cc receipt.c $(pkg-config --cflags --libs kaldo) -o receipt && ./receipt
 *
 * Every command that changes the register goes through the checked call: a
 * lost answer is then "executed", "not executed" (send it again) or "cannot
 * tell" (look at the register before doing anything else). */
#include <errno.h>
#include <kaldo/client.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static kaldo_conn *conn;

/* Sends `code` with `params` (UTF-8); the reply when the register executed
 * the command, or a message and the end of the program. */
static const kaldo_reply *run(unsigned code, const char *params) {
  static kaldo_reply reply;
  char cp866[KALDO_PARAMS_MAX + 1];
  if (kaldo_to_866(params, cp866, sizeof cp866) < 0) {
    fprintf(stderr, "%s: the parameters cannot be sent: %s\n", kaldo_command_name(code), strerror(errno));
    exit(1);
  }
  int outcome;
  const int result = kaldo_call_checked(conn, code, cp866, &reply, &outcome);
  if (result == KALDO_OK && kaldo_reply_error(&reply) == 0) return &reply;
  if (result == KALDO_OK) {
    fprintf(stderr, "%s: refused: %s\n", kaldo_command_name(code), kaldo_error_text(kaldo_reply_error(&reply)));
  } else if (result < 0) {
    fprintf(stderr, "%s: the driver went away: %s\n", kaldo_command_name(code), strerror(errno));
  } else {
    fprintf(stderr, "%s: %s\n", kaldo_command_name(code), kaldo_result_text(result));
  }
  fprintf(stderr, "%s\n", outcome == KALDO_EXECUTED       ? "It ran all the same: do not send it again."
                          : outcome == KALDO_NOT_EXECUTED ? "It did not run: it may be sent again."
                                                          : "Whether it ran cannot be told: look at the register.");
  exit(1);
}

/* A sum in kopecks as roubles. */
static void print_sum(const char *what, const char *kopecks) {
  const long sum = strtol(kopecks, NULL, 10);
  printf("%s %ld.%02ld\n", what, sum / 100, sum % 100);
}

int main(void) {
  conn = kaldo_open(0x60);
  if (!conn) {
    char path[256];
    kaldo_socket_path(0x60, path, sizeof path);
    fprintf(stderr, "no driver answers on %s: %s\n", path, strerror(errno));
    return 1;
  }
  /* Item names may hold commas: kaldo_escape keeps them one field. */
  char name[64], params[KALDO_PARAMS_MAX + 1];
  kaldo_escape("Хлеб, нарезной", name, sizeof name);
  snprintf(params, sizeof params, "99,1000,12345,1,0,0,0,0,%s", name); /* 1 x 123.45 */
  run(kaldo_command_code("sale"), params);
  run(kaldo_command_code("sale"), "99,2500,4000,1,0,0,0,0,Молоко"); /* 2.5 x 40.00 */
  const kaldo_reply *closing = run(kaldo_command_code("close_receipt"), "99,30000,0,0,0,0,0,0,0,0,Спасибо");
  print_sum("change", kaldo_reply_get(closing, "change"));
  const kaldo_reply *status = run(kaldo_command_code("status"), "99");
  printf("document number %s\n", kaldo_reply_get(status, "document_number"));
  const kaldo_reply *report = run(kaldo_command_code("x_report"), "99");
  printf("X report of shift %s printed\n", kaldo_reply_get(report, "shift"));
  kaldo_close(conn);
  return 0;
}
