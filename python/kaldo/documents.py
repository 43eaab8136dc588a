"""Documents on the driver's JSON socket <rundir>/kaldo-VV.json: a whole
receipt (or cash in and out, an X or a Z report) in one request, executed
by the driver and journaled under an id the till chooses, so that the same
id sent again is answered from the journal and never executed twice.

    receipt = kaldo.Receipt(password=30, items=[kaldo.Sale("1.000", "123.45", 1, "Хлеб")],
                            cash="200.00")
    result = d.submit("till1:000172", receipt)
    if result.state == "done": print(result.document_number, result.change)

Money and quantities are decimal strings ("123.45", "2.500"). The request
lines and the replies are the same for the blocking Driver and the asyncio
client (kaldo.aio)."""

import json
import re
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Union

from .checked import Checked, Outcome
from .driver import Error, Reply, Stream, Timeout

MAX_LINE = 64 * 1024
_ID = re.compile(r"[A-Za-z0-9._:/-]{1,64}")
_DECIMAL = {2: re.compile(r"[0-9]{1,15}(\.[0-9]{1,2})?"), 3: re.compile(r"[0-9]{1,15}(\.[0-9]{1,3})?")}


def _decimal(value: str, decimals: int, what: str) -> str:
    if not isinstance(value, str) or not _DECIMAL[decimals].fullmatch(value):
        raise ValueError(f"{what} is a decimal string of up to {decimals} decimals, not {value!r}")
    return value


def _taxes(taxes: Sequence[int]) -> List[int]:
    taxes = list(taxes)
    if len(taxes) != 4 or not all(isinstance(t, int) and not isinstance(t, bool) for t in taxes):
        raise ValueError(f"taxes are four tax group numbers, not {taxes!r}")
    return taxes


@dataclass(frozen=True)
class Sale:
    """A registration of the receipt; Return and Storno are the other kinds."""

    quantity: str
    price: str
    department: int
    text: str = ""
    taxes: Sequence[int] = (0, 0, 0, 0)
    kind = "sale"

    def to_json(self) -> Dict[str, Any]:
        return {
            self.kind: {
                "quantity": _decimal(self.quantity, 3, "a quantity"),
                "price": _decimal(self.price, 2, "a price"),
                "department": self.department,
                "taxes": _taxes(self.taxes),
                "text": self.text,
            }
        }


class ReturnSale(Sale):
    kind = "return_sale"


class Storno(Sale):
    kind = "storno"


@dataclass(frozen=True)
class Discount:
    """A sum off the receipt; Surcharge, DiscountStorno and SurchargeStorno alike."""

    sum: str
    text: str = ""
    taxes: Sequence[int] = (0, 0, 0, 0)
    kind = "discount"

    def to_json(self) -> Dict[str, Any]:
        return {
            self.kind: {"sum": _decimal(self.sum, 2, "a sum"), "taxes": _taxes(self.taxes), "text": self.text}
        }


class Surcharge(Discount):
    kind = "surcharge"


class DiscountStorno(Discount):
    kind = "discount_storno"


class SurchargeStorno(Discount):
    kind = "surcharge_storno"


@dataclass(frozen=True)
class Receipt:
    """A receipt: its items in order, the four payments, an optional
    discount in percent on the whole, the closing's taxes and text."""

    password: int
    items: Sequence[Union[Sale, Discount]]
    cash: str = "0"
    type2: str = "0"
    type3: str = "0"
    type4: str = "0"
    discount: Optional[str] = None
    taxes: Optional[Sequence[int]] = None
    text: Optional[str] = None

    def to_json(self) -> Dict[str, Any]:
        doc: Dict[str, Any] = {
            "type": "receipt",
            "password": self.password,
            "items": [item.to_json() for item in self.items],
            "payments": {
                name: _decimal(getattr(self, name), 2, f"the payment {name}")
                for name in ("cash", "type2", "type3", "type4")
            },
        }
        if self.discount is not None:
            doc["discount"] = _decimal(self.discount, 2, "a discount")
        if self.taxes is not None:
            doc["taxes"] = _taxes(self.taxes)
        if self.text is not None:
            doc["text"] = self.text
        return doc


@dataclass(frozen=True)
class CashIn:
    password: int
    sum: str
    kind = "cash_in"

    def to_json(self) -> Dict[str, Any]:
        return {"type": self.kind, "password": self.password, "sum": _decimal(self.sum, 2, "a sum")}


class CashOut(CashIn):
    kind = "cash_out"


@dataclass(frozen=True)
class XReport:
    password: int
    kind = "x_report"

    def to_json(self) -> Dict[str, Any]:
        return {"type": self.kind, "password": self.password}


class ZReport(XReport):
    kind = "z_report"


Document = Union[Dict[str, Any], Receipt, CashIn, XReport]


@dataclass(frozen=True)
class DocumentResult:
    """The driver's answer about a document: `state` is "done", "refused",
    "annulled", "attention", "running", "unknown", or "bad_request" or
    "id_reused" for a request the driver refused itself (nothing executed).
    `message` is the driver's message or reason; `raw` the whole reply."""

    id: Optional[str]
    state: str
    document_number: Optional[int] = None
    total: Optional[str] = None
    change: Optional[str] = None
    error: Optional[int] = None
    error_text: Optional[str] = None
    message: Optional[str] = None
    replayed: bool = False
    raw: Dict[str, Any] = field(default_factory=dict, compare=False, repr=False)


class BadReply(Error):
    """The peer on the JSON socket sent a line that is no reply of the protocol."""


def check_id(id: str) -> str:
    if not isinstance(id, str) or not _ID.fullmatch(id):
        raise ValueError(f"an id is 1 to 64 characters of A-Za-z0-9._:/-, not {id!r}")
    return id


def line(request: Dict[str, Any]) -> bytes:
    return json.dumps(request, ensure_ascii=False).encode("utf-8") + b"\n"


def submit_line(id: str, document: Document) -> bytes:
    doc = document if isinstance(document, dict) else document.to_json()
    return line({"id": check_id(id), "document": doc})


def query_line(id: str) -> bytes:
    return line({"id": check_id(id), "query": "state"})


def cancel_line(id: str) -> bytes:
    return line({"id": check_id(id), "cancel": True})


def command_line(id: str, code: int, params: str) -> bytes:
    return line({"id": check_id(id), "command": {"code": code, "params": params}})


def parse(reply: bytes) -> Dict[str, Any]:
    try:
        obj = json.loads(reply.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        raise BadReply(f"the peer's reply is no JSON: {e}") from None
    if not isinstance(obj, dict):
        raise BadReply("the peer's reply is no JSON object")
    return obj


def result_of(obj: Dict[str, Any]) -> DocumentResult:
    error = obj.get("error")
    state = error if isinstance(error, str) else obj.get("state")
    if not isinstance(state, str):
        raise BadReply(f"the peer's reply has no state: {obj!r}")

    def typed(name, kind):
        value = obj.get(name)
        return value if isinstance(value, kind) and not isinstance(value, bool) else None

    return DocumentResult(
        id=typed("id", str),
        state=state,
        document_number=typed("document_number", int),
        total=typed("total", str),
        change=typed("change", str),
        error=typed("error", int),
        error_text=typed("error_text", str),
        message=typed("message", str) or typed("reason", str),
        replayed=obj.get("replayed") is True,
        raw=obj,
    )


def checked_of(obj: Dict[str, Any]) -> Checked:
    """The single command's reply; ValueError when the driver refused the
    request (a bad request, an id used for another command): nothing ran."""
    if isinstance(obj.get("error"), str):
        raise ValueError(f"the driver refused the command: {obj['error']}: {obj.get('message', '')}")
    outcome = {
        "executed": Outcome.EXECUTED,
        "not_executed": Outcome.NOT_EXECUTED,
        "cannot_tell": Outcome.CANNOT_TELL,
    }.get(obj.get("outcome"))
    result, text = obj.get("result"), obj.get("reply", "")
    if outcome is None or not isinstance(result, int) or not isinstance(text, str):
        raise BadReply(f"the peer's reply is no command's: {obj!r}")
    return Checked(Reply.parse(result, text), outcome)


class LineStream(Stream):
    """The blocking JSON-lines socket: one line out, one line back."""

    def call(self, request: bytes) -> Dict[str, Any]:
        self.send(request)
        while True:
            end = self.pending.find(b"\n", 0, MAX_LINE + 1)
            if end >= 0:
                reply, self.pending = self.pending[:end], self.pending[end + 1 :]
                try:
                    return parse(reply)
                except BadReply:
                    self.close()
                    raise
            if len(self.pending) > MAX_LINE:
                self.close()
                raise BadReply("the peer's reply line is longer than 64 KiB")
            self.receive()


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
    "Timeout",
    "XReport",
    "ZReport",
]
