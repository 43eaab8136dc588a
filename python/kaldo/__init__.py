"""kaldo: a till program's client of the kaldo fiscal register driver.

    import kaldo
    with kaldo.Driver(timeout=10) as d:     # vector 0x60
        receipt = kaldo.Receipt(30, [kaldo.Sale("1.000", "123.45", 1, "Хлеб")], cash="200.00")
        result = d.submit("till1:000172", receipt)      # a document, under the till's id
        if result.state == "done": print(result.document_number, result.change)
        r = d.status(password=99)
        print(r.fields["document_number"], int(r.fields["mode"]) & kaldo.MODE_MASK)
        line = d.checked.print_line(password=99, tapes=2, text="Спасибо")
        if line.outcome is kaldo.Outcome.CANNOT_TELL: ...

Documents and the single command with an id go to the driver's JSON
socket (kaldo.aio is its asyncio client); single commands by name come from
the command table commands.json, as do their parameters' defaults, the
constants (MODE_..., SUBMODE_..., FLAG_..., FM_FLAG_..., ERR_...) and the
texts of the register's error codes. Parameters and replies are str; the
driver speaks code page 866, which the package converts."""

from .checked import Checked, Outcome, checked_call
from .driver import (
    DEFAULT_VECTOR,
    Driver,
    Error,
    NoDriver,
    Reply,
    Timeout,
    escape,
    runtime_dir,
    split_fields,
)
from . import aio
from .table import TABLE, Command
from . import documents as _documents
from .documents import *  # noqa: F403 (the document classes: documents.__all__)

__all__ = [
    *_documents.__all__,
    "Checked",
    "Command",
    "DEFAULT_VECTOR",
    "Driver",
    "Error",
    "NoDriver",
    "Outcome",
    "Reply",
    "TABLE",
    "TABLE_VERSION",
    "checked_call",
    "error_text",
    "escape",
    "result_text",
    "runtime_dir",
    "split_fields",
]


TABLE_VERSION = TABLE.version
# MODE_RECEIPT_OPEN, SUBMODE_PAPER_OUT, FLAG_COVER_OPEN, FM_FLAG_BATTERY_LOW,
# ERR_WRONG_PASSWORD...: the command table's names of what the status reports
# and of the device error codes (compare mode & MODE_MASK with the modes).
MODE_MASK = TABLE.mode_mask
globals().update(TABLE.constants)
__all__ += ["MODE_MASK", *TABLE.constants]


def error_text(device_error: int) -> str:
    """The text of a register error code (UTF-8 str)."""
    return TABLE.error_text(device_error)


def result_text(result: int) -> str:
    """The text of a driver result code."""
    return TABLE.result_text(result)
