"""kaldo: a till program's client of the kaldo fiscal register driver.

    import kaldo
    with kaldo.Driver() as d:               # vector 0x60
        r = d.status(password=99)
        print(r.fields["document_number"], r.error_text)
        closing = d.checked.close_receipt(password=99, cash=30000)
        if closing.outcome is kaldo.Outcome.CANNOT_TELL: ...

Commands by name come from the command table commands.json, as do the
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
from .documents import (
    BadReply,
    CashIn,
    CashOut,
    Discount,
    DiscountStorno,
    DocumentResult,
    Receipt,
    ReturnSale,
    Sale,
    Storno,
    Surcharge,
    SurchargeStorno,
    XReport,
    ZReport,
)

__all__ = [
    "BadReply",
    "CashIn",
    "CashOut",
    "Discount",
    "DiscountStorno",
    "DocumentResult",
    "Receipt",
    "ReturnSale",
    "Sale",
    "Storno",
    "Surcharge",
    "SurchargeStorno",
    "XReport",
    "ZReport",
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
    "Timeout",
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
