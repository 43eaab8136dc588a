/* A receipt as a till program makes it, through libkaldo: one document of
 * two sales and the payment, which the driver executes whole and answers
 * with the change, then an X report, another document. Against the demo's
 * register (tools/run-demo: frsim on vector 60, password 99):
 *
 *     cc receipt.c $(pkg-config --cflags --libs kaldo) -o receipt && ./receipt
 *
 * Each document has an id of the till's own: sent again under the same id
 * it is never executed twice, so a call that failed after the document had
 * left (a time-out, a driver that went away) is simply sent again. A real
 * till keeps its counter of ids on disk, so that this holds across its own
 * restarts too. */
#include <errno.h>
#include <kaldo/client.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static kaldo_conn *conn;

/* Submits `document` (JSON) under `id` until the driver has answered, and
 * returns when it is done; else a message and the end of the program. */
static void submit(const char *id, const char *document, kaldo_document_result *result) {
  for (int tries = 0; tries < 5; ++tries) {
    const int state = kaldo_submit_json(conn, id, document, result);
    if (state == KALDO_DOC_DONE) return;
    if (state > 0) {
      fprintf(stderr, "%s: %s: %s%s\n", id, kaldo_state_name(state), kaldo_document_error_text(result),
              kaldo_document_message(result));
      exit(1);
    }
    if (errno != ETIMEDOUT && errno != ECONNRESET && errno != EPIPE) break;
    fprintf(stderr, "%s: %s: sending it again under the same id\n", id, strerror(errno));
  }
  fprintf(stderr, "%s: %s\n", id, strerror(errno));
  exit(1);
}

int main(void) {
  conn = kaldo_open(0x60);
  if (!conn) {
    char path[256];
    kaldo_socket_path(0x60, path, sizeof path);
    fprintf(stderr, "no driver answers on %s: %s\n", path, strerror(errno));
    return 1;
  }
  kaldo_set_timeout(conn, 60000); /* a document may wait for paper: a minute at most here */
  /* This run's ids: the till's counter would give them. */
  char id[64];
  const long run = (long)time(NULL) * 100000 + (long)getpid() % 100000;

  kaldo_receipt *receipt = kaldo_receipt_new(99);
  if (!receipt || kaldo_receipt_item(receipt, KALDO_ITEM_SALE, "1.000", "123.45", 1, NULL, "Хлеб, нарезной") != 0 ||
      kaldo_receipt_item(receipt, KALDO_ITEM_SALE, "2.500", "40.00", 1, NULL, "Молоко") != 0 ||
      kaldo_receipt_payment(receipt, 1, "300.00") != 0 || kaldo_receipt_text(receipt, "Спасибо") != 0) {
    fprintf(stderr, "the receipt cannot be built: %s\n", strerror(errno));
    return 1;
  }
  kaldo_document_result result;
  snprintf(id, sizeof id, "example-c:%ld:receipt", run);
  submit(id, kaldo_receipt_json(receipt), &result);
  kaldo_receipt_free(receipt);
  printf("change %s\n", kaldo_document_change(&result));
  printf("document number %d\n", kaldo_document_number(&result));

  snprintf(id, sizeof id, "example-c:%ld:x", run);
  submit(id, "{\"type\": \"x_report\", \"password\": 99}", &result);
  printf("X report printed, document number %d\n", kaldo_document_number(&result));
  kaldo_close(conn);
  return 0;
}
