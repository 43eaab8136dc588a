#!/usr/bin/env python3
"""A receipt as a till program makes it, through the kaldo package: one
document of two sales and the payment, which the driver executes whole and
answers with the change, then an X report, another document. Against the
demo's register (tools/run-demo: frsim on vector 60, password 99):

    python3 receipt.py

Each document has an id of the till's own: sent again under the same id it
is never executed twice, so a call that failed after the document had left
(kaldo.Timeout, a driver that went away) is simply sent again. A real till
keeps its counter of ids on disk, so that this holds across its own
restarts too."""

import os
import sys
import time

import kaldo

PASSWORD = 99


def submit(d, id, document):
    """The result of a document done, or a message and the end."""
    for _ in range(5):
        try:
            result = d.submit(id, document)
        except kaldo.NoDriver as e:
            if not e.sent:
                sys.exit(f"{id}: {e}")
            print(f"{id}: {e}: sending it again under the same id", file=sys.stderr)
            continue
        if result.state != "done":
            sys.exit(f"{id}: {result.state}: {result.error_text or result.message}")
        return result
    sys.exit(f"{id}: no answer")


def main():
    try:
        d = kaldo.Driver(timeout=60)  # vector 0x60; a document may wait for paper
    except kaldo.NoDriver as e:
        sys.exit(str(e))
    run = f"{int(time.time())}{os.getpid() % 100000:05d}"  # the till's counter would give it
    with d:
        receipt = kaldo.Receipt(
            password=PASSWORD,
            items=[
                kaldo.Sale("1.000", "123.45", 1, "Хлеб, нарезной"),
                kaldo.Sale("2.500", "40.00", 1, "Молоко"),
            ],
            cash="300.00",
            text="Спасибо",
        )
        closed = submit(d, f"example-py:{run}:receipt", receipt)
        print("change", closed.change)
        print("document number", closed.document_number)
        report = submit(d, f"example-py:{run}:x", kaldo.XReport(PASSWORD))
        print(f"X report printed, document number {report.document_number}")


if __name__ == "__main__":
    main()
