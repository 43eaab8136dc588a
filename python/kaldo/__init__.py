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
    escape,
    runtime_dir,
    split_fields,
)
from .table import TABLE, Command

__all__ = [
    "Checked",
    "Command",
    "DEFAULT_VECTOR",
    "Driver",
    "Error",
    "NoDriver",
    "Outcome",
    "Reply",
    "TABLE",
    "checked_call",
    "error_text",
    "escape",
    "result_text",
    "runtime_dir",
    "split_fields",
]


def error_text(device_error: int) -> str:
    """The text of a register error code (UTF-8 str)."""
    return TABLE.error_text(device_error)


def result_text(result: int) -> str:
    """The text of a driver result code."""
    return TABLE.result_text(result)
