"""Did it run? After a lost answer (result 1, or a driver that went away
once the request had left) a command may have run on the register all the
same. For a command that changes what the register can report, the checked
call reads that before sending it and again after such a failure:

- "document": the status's document number (0x11), for closing and cancelling
  a receipt, the shift reports, cash in and out, fiscalization and the fiscal
  reports;
- "subtotal": the receipt's subtotal (0x89, which the register prints), for
  the registrations inside a receipt.

Which code has which check is the command table's. The readings use the
command's own password (its first field); the check assumes that no other
client changes the register meanwhile."""

import enum
import time
from dataclasses import dataclass
from typing import Callable, Optional

from .driver import NoDriver, Reply, escape, first_param
from .table import TABLE

VERSION_QUERY = 0x00
STATUS = 0x11
SUBTOTAL = 0x89
RECEIPT_CLOSED = 0x55  # the subtotal's refusal outside a receipt
TRIES_BEFORE = 2  # the first reading may collect an answer the register still held
PATIENCE_AFTER = 30.0  # seconds a register may stay silent after a lost answer
MOST_TRIES_AFTER = 60


class Outcome(enum.Enum):
    EXECUTED = 1  # the command ran: do not send it again
    NOT_EXECUTED = 2  # it did not run: it may be sent again
    CANNOT_TELL = 3  # unknown: look at the register (its tape, its status)
    NO_SUCH_COMMAND = 4  # the driver has no frame for the code: nothing was sent


@dataclass(frozen=True)
class Checked:
    """A checked call's reply (None when the driver went away) and outcome."""

    reply: Optional[Reply]
    outcome: Outcome


_FAILED = object()  # a reading without an answer
_REFUSED = object()  # an answer with nothing to compare


def _read(call: Callable[[int, str], Reply], check: str, password: str):
    code = STATUS if check == "document" else SUBTOTAL
    reply = call(code, password)
    if reply.result != 0:
        return _FAILED, reply
    if reply.command != code:
        return _REFUSED, reply
    if check == "subtotal" and reply.error == RECEIPT_CLOSED:
        return "no receipt", reply
    value = reply.fields.get("document_number" if check == "document" else "subtotal")
    return (_REFUSED if reply.error != 0 or value is None else value), reply


def _outcome_of(code: int, reply: Reply) -> Outcome:
    if reply.result == 0:
        # Another command's answer says nothing of this one.
        if reply.error is None or reply.command != code:
            return Outcome.CANNOT_TELL
        return Outcome.EXECUTED if reply.error == 0 else Outcome.NOT_EXECUTED
    if reply.result in (3, 4):  # the port could not be opened, no valid speed: nothing was sent
        return Outcome.NOT_EXECUTED
    return Outcome.CANNOT_TELL


def checked_call(
    call: Callable[[int, str], Reply],
    code: int,
    params: str = "",
    patience: float = PATIENCE_AFTER,
) -> Checked:
    """`call` (a Driver's call) with the check. NoDriver is raised only when
    the command cannot have run."""
    entry = TABLE.by_code.get(code)
    if entry is None and code != VERSION_QUERY:
        # The driver would answer "link failure" for a code it cannot frame, after sending nothing.
        return Checked(None, Outcome.NO_SUCH_COMMAND)
    check = entry.check if entry else None
    if check is None:
        try:
            reply = call(code, params)
        except NoDriver as e:
            if not e.sent:
                raise
            return Checked(None, Outcome.CANNOT_TELL)
        return Checked(reply, _outcome_of(code, reply))

    password = escape(first_param(params))
    before, reply = _FAILED, None
    for _ in range(TRIES_BEFORE):
        before, reply = _read(call, check, password)
        if before is not _FAILED:
            break
    if before is _FAILED:  # the register is out of reach: the command stays unsent
        return Checked(reply, Outcome.NOT_EXECUTED)

    try:
        reply = call(code, params)
    except NoDriver as e:
        if not e.sent:
            raise
        reply = None
    if reply is not None and reply.result != 1:
        return Checked(reply, _outcome_of(code, reply))
    if before is _REFUSED:
        return Checked(reply, Outcome.CANNOT_TELL)
    # A register still busy with the command stays silent: ask again while the
    # driver reports no answer. Any other failure ends the asking at once.
    deadline = time.monotonic() + patience
    after = _FAILED
    for _ in range(MOST_TRIES_AFTER):
        try:
            after, reading = _read(call, check, password)
        except NoDriver:
            break
        if after is not _FAILED or reading.result != 1 or time.monotonic() >= deadline:
            break
    if after is _FAILED or after is _REFUSED:
        return Checked(reply, Outcome.CANNOT_TELL)
    return Checked(reply, Outcome.EXECUTED if after != before else Outcome.NOT_EXECUTED)
