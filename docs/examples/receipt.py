#!/usr/bin/env python3
"""A receipt as a till program makes it, through the kaldo package: two
sales, the closing with the change, then an X report. Against the demo's
register (tools/run-demo: frsim on vector 60, password 99):

    python3 receipt.py

Every command that changes the register goes through the checked call: a
lost answer is then EXECUTED, NOT_EXECUTED (send it again) or CANNOT_TELL
(look at the register before doing anything else)."""

import sys

import kaldo

PASSWORD = 99


def run(checked):
    """The reply of a command the register executed, or a message and the end."""
    reply = checked.reply
    if reply is not None and reply.ok:
        return reply
    why = reply.error_text if reply is not None else "the driver went away"
    print(f"refused or lost: {why}", file=sys.stderr)
    print(
        {
            kaldo.Outcome.EXECUTED: "It ran all the same: do not send it again.",
            kaldo.Outcome.NOT_EXECUTED: "It did not run: it may be sent again.",
            kaldo.Outcome.CANNOT_TELL: "Whether it ran cannot be told: look at the register.",
        }[checked.outcome],
        file=sys.stderr,
    )
    sys.exit(1)


def roubles(kopecks):
    return f"{int(kopecks) // 100}.{int(kopecks) % 100:02d}"


def main():
    try:
        d = kaldo.Driver()  # vector 0x60
    except kaldo.NoDriver as e:
        sys.exit(str(e))
    with d:
        c = d.checked
        # Quantities in thousandths, sums in kopecks; a comma in a name stays in it.
        run(
            c.sale(
                password=PASSWORD, quantity=1000, price=12345, department=1, text="Хлеб, нарезной"
            )
        )
        run(c.sale(password=PASSWORD, quantity=2500, price=4000, department=1, text="Молоко"))
        closing = run(c.close_receipt(password=PASSWORD, cash=30000, text="Спасибо"))
        print("change", roubles(closing.fields["change"]))
        print("document number", d.status(password=PASSWORD).fields["document_number"])
        report = run(c.x_report(password=PASSWORD))
        print(f"X report of shift {report.fields['shift']} printed")


if __name__ == "__main__":
    main()
