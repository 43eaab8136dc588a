"""A connection to the kaldo driver's socket: requests out (code, parameter
bytes in code page 866, zero byte), replies in (result code, text, zero byte),
and the replies split into fields named by the command table."""

import os
import socket
import stat
from dataclasses import dataclass
from typing import Dict, Optional, Tuple, Union

from .table import TABLE, Command

DEFAULT_VECTOR = 0x60
PARAMS_MAX = 255  # the driver takes no more parameter bytes
VERSION_RESULT = 187
_REPLY_MAX = 1 + 255 + 1  # result code, text, zero byte: a peer sending more is no driver

ParamValue = Union[str, int, None]


class Error(Exception):
    """A failure of the kaldo package."""


class NoDriver(Error, ConnectionError):
    """No driver answers. `sent` tells whether the request had left: then the
    command may have run on the register all the same."""

    def __init__(self, message: str, sent: bool = False):
        super().__init__(message)
        self.sent = sent


try:
    # Written when the package is installed for a system whose service runs
    # the drivers (/run/kaldo for the Debian package).
    from ._installed import SERVICE_RUNTIME_DIR
except ImportError:
    SERVICE_RUNTIME_DIR = ""


def runtime_dir(vector: Optional[int] = None, service_dir: Optional[str] = None) -> str:
    """<rundir> as the driver finds it: $KALDO_RUNTIME_DIR as given, else
    $XDG_RUNTIME_DIR/kaldo, else /tmp/kaldo-<uid>. A default directory the
    driver would refuse (not a directory of our own, or writable by group or
    others) gives NoDriver: a socket in it need not be the driver's.
    Without $KALDO_RUNTIME_DIR, the service's directory (`service_dir`, by
    default SERVICE_RUNTIME_DIR) comes first when the socket of `vector` is there."""
    given = os.environ.get("KALDO_RUNTIME_DIR")
    if given:
        return given
    service = SERVICE_RUNTIME_DIR if service_dir is None else service_dir
    if service and vector is not None:
        try:
            if stat.S_ISSOCK(os.lstat(f"{service}/kaldo-{vector:02X}.sock").st_mode):
                return service
        except OSError:
            pass
    xdg = os.environ.get("XDG_RUNTIME_DIR")
    directory = f"{xdg}/kaldo" if xdg else f"/tmp/kaldo-{os.geteuid()}"
    try:
        st = os.lstat(directory)
    except FileNotFoundError:
        return directory  # nobody listens there
    if not stat.S_ISDIR(st.st_mode):
        raise NoDriver(f"{directory}: not a directory")
    if st.st_uid != os.geteuid():
        raise NoDriver(f"{directory}: owned by another user")
    if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        raise NoDriver(f"{directory}: writable by group or others")
    return directory


def escape(text: str) -> str:
    """A text as one parameter field: "/" and "," get a slash before them."""
    return text.replace("/", "//").replace(",", "/,")


def split_fields(text: str):
    """The fields of a result text: a comma ends a field, "/," is a comma inside one."""
    if not text:
        return []
    fields = [""]
    i = 0
    while i < len(text):
        if text.startswith("/,", i):
            fields[-1] += ","
            i += 2
            continue
        if text[i] == ",":
            fields.append("")
        else:
            fields[-1] += text[i]
        i += 1
    return fields


def first_param(params: str) -> str:
    """The first parameter field as the driver reads it (a slash makes the next
    character literal): the password of most commands."""
    field = ""
    i = 0
    while i < len(params) and params[i] != ",":
        if params[i] == "/":
            i += 1
            if i == len(params):
                break
        field += params[i]
        i += 1
    return field


def _hex_code(field: str) -> Optional[int]:
    if len(field) != 2 or any(c not in "0123456789ABCDEFabcdef" for c in field):
        return None
    return int(field, 16)


@dataclass(frozen=True)
class Reply:
    """One reply of the driver. `command` and `error` are None when the text
    has no codes (a failure, the version reply); `fields` names the answer
    fields after the command table; `raw` holds them all."""

    result: int
    text: str
    command: Optional[int]
    error: Optional[int]
    error_text: Optional[str]
    fields: Dict[str, str]
    raw: Tuple[str, ...]

    @property
    def ok(self) -> bool:
        """The register executed the command: result 0 and error code 00."""
        return self.result == 0 and self.error == 0

    @classmethod
    def parse(cls, result: int, text: str) -> "Reply":
        parts = split_fields(text)
        command = _hex_code(parts[0]) if len(parts) >= 2 else None
        error = _hex_code(parts[1]) if len(parts) >= 2 else None
        if result != 0 or command is None or error is None:
            error_text = None if result in (0, VERSION_RESULT) else TABLE.result_text(result)
            return cls(result, text, None, None, error_text, {}, tuple(parts))
        raw = tuple(parts[2:])
        entry = TABLE.by_code.get(command)
        names = entry.answer if entry else ()
        return cls(
            result, text, command, error, TABLE.error_text(error), dict(zip(names, raw)), raw
        )


class Driver:
    """The driver of one vector. Calls block until the driver answers; one
    thread at a time per Driver. Use it as a context manager, or close()."""

    def __init__(self, vector: int = DEFAULT_VECTOR, runtime_dir: Optional[str] = None):
        if not 0 <= vector <= 255:
            raise ValueError(f"no such vector: {vector}")
        self.vector = vector
        self._runtime_dir = runtime_dir
        self._socket: Optional[socket.socket] = None
        self._pending = b""
        self._connect()

    @property
    def socket_path(self) -> str:
        directory = self._runtime_dir if self._runtime_dir is not None else runtime_dir(self.vector)
        return f"{directory}/kaldo-{self.vector:02X}.sock"

    def _connect(self):
        path = self.socket_path
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
        except OSError as e:
            s.close()
            raise NoDriver(f"no driver answers on {path}: {e.strerror}") from e
        self._socket = s
        self._pending = b""

    def close(self):
        if self._socket is not None:
            self._socket.close()
            self._socket = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _lost(self, why: str, sent: bool):
        self.close()
        raise NoDriver(why, sent)

    def call_bytes(self, code: int, params: bytes = b"") -> Tuple[int, bytes]:
        """One request with parameter bytes in code page 866: the result code
        and the result text's bytes. After a NoDriver the next call connects anew."""
        if not 0 <= code <= 255:
            raise ValueError(f"no such command code: {code}")
        if b"\0" in params:
            raise ValueError("the parameters hold a zero byte, which would end the request early")
        if len(params) > PARAMS_MAX:
            raise ValueError(
                f"the parameters take {len(params)} bytes in code page 866;"
                f" the driver takes at most {PARAMS_MAX}"
            )
        if self._socket is None:
            self._connect()
        try:
            self._socket.sendall(bytes([code]) + params + b"\0")
        except OSError as e:
            self._lost(f"the request could not be sent: {e.strerror}", True)
        while True:
            zero = self._pending.find(b"\0", 1)
            if zero > 0:
                result, text = self._pending[0], self._pending[1:zero]
                self._pending = self._pending[zero + 1 :]
                return result, text
            if len(self._pending) >= _REPLY_MAX:
                self._lost("the peer on the socket sends no driver's reply", True)
            try:
                chunk = self._socket.recv(4096)
            except OSError as e:
                self._lost(f"the reply could not be read: {e.strerror}", True)
            if not chunk:
                self._lost("the driver closed the connection before it answered", True)
            self._pending += chunk

    def call(self, code: int, params: str = "") -> Reply:
        """One request; `params` as the driver reads them (fields separated by
        commas, "/," for a comma inside a field)."""
        try:
            encoded = params.encode("cp866")
        except UnicodeEncodeError as e:
            raise ValueError(
                f"the parameters cannot be written in code page 866: {e.object[e.start:e.end]!r}"
            ) from e
        result, text = self.call_bytes(code, encoded)
        return Reply.parse(result, text.decode("cp866"))

    def call_checked(self, code: int, params: str = ""):
        """call() that tells whether the command ran (see kaldo.checked)."""
        from .checked import checked_call

        return checked_call(self.call, code, params)

    @property
    def checked(self) -> "CheckedCommands":
        """The commands by name as checked calls: d.checked.close_receipt(...)."""
        return CheckedCommands(self)


def param_string(command: Command, values: Dict[str, ParamValue]) -> str:
    """The parameter text of `command` from its fields by name: numbers as
    int, texts as str (kept one field), a missing field empty."""
    unknown = set(values) - set(command.params)
    if unknown:
        raise TypeError(
            f"{command.name}() has no parameter {', '.join(sorted(unknown))}"
            f" (it takes {', '.join(command.params) or 'none'})"
        )
    fields = []
    for name in command.params:
        value = values.get(name)
        if value is None:
            fields.append("")
        elif isinstance(value, bool) or not isinstance(value, (int, str)):
            raise TypeError(
                f"{command.name}({name}=...) takes an int or a str, not {type(value).__name__}"
            )
        else:
            fields.append(str(value) if isinstance(value, int) else escape(value))
    while fields and fields[-1] == "":
        fields.pop()
    return ",".join(fields)


class CheckedCommands:
    """A Driver's commands by name, each a checked call."""

    def __init__(self, driver: Driver):
        self._driver = driver


def _plain_method(command: Command):
    def method(self, **values: ParamValue) -> Reply:
        return self.call(command.code, param_string(command, values))

    return method


def _checked_method(command: Command):
    def method(self, **values: ParamValue):
        return self._driver.call_checked(command.code, param_string(command, values))

    return method


def _add_command_methods():
    for command in TABLE.commands:
        for cls, make in ((Driver, _plain_method), (CheckedCommands, _checked_method)):
            if hasattr(cls, command.name):
                raise RuntimeError(f"the command name {command.name} is taken")
            method = make(command)
            method.__name__ = command.name
            params = ", ".join(command.params) or "no parameters"
            method.__doc__ = f"{command.title} (0x{command.code:02X}): {params}"
            setattr(cls, command.name, method)


_add_command_methods()
