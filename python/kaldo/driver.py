"""A connection to the kaldo driver's socket: requests out (code, parameter
bytes in code page 866, zero byte), replies in (result code, text, zero byte),
and the replies split into fields named by the command table."""

import errno as errno_codes
import os
import select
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
    command may have run on the register all the same; without it nothing
    was sent. `errno` says why (ENOENT or ECONNREFUSED: no driver listens,
    EACCES: the socket is not ours to use, EPERM or ENOTDIR: a runtime
    directory the driver would refuse, EPIPE: the driver had closed the
    connection, ECONNRESET: it went away before it answered, EPROTO: the
    peer gives no driver's reply, ETIMEDOUT: see Timeout)."""

    def __init__(self, message: str, sent: bool = False, errno: Optional[int] = None):
        super().__init__(message)
        self.sent = sent
        self.errno = errno


class Timeout(NoDriver, TimeoutError):
    """No reply within the Driver's timeout. The connection is closed (a
    late reply can never answer the next request); when `sent`, the request
    may still run."""

    def __init__(self, message: str, sent: bool = True):
        super().__init__(message, sent, errno_codes.ETIMEDOUT)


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
        raise NoDriver(f"{directory}: not a directory", errno=errno_codes.ENOTDIR)
    if st.st_uid != os.geteuid():
        raise NoDriver(f"{directory}: owned by another user", errno=errno_codes.EPERM)
    if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        raise NoDriver(f"{directory}: writable by group or others", errno=errno_codes.EPERM)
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


def fresh_id() -> str:
    """A unique id for a request the caller did not name."""
    return "kaldo-py:" + os.urandom(12).hex()


def socket_path(directory: Optional[str], vector: int, kind: str = "sock") -> str:
    """<rundir>/kaldo-VV.sock (kind "json": the JSON-lines socket beside it)."""
    return f"{directory if directory is not None else runtime_dir(vector)}/kaldo-{vector:02X}.{kind}"


class Stream:
    """One socket to the driver with the waits of a call: a timeout in
    seconds (None: as long as the driver takes), a connection the driver
    has closed meanwhile made anew before a request goes out, and a failure
    that says whether anything of the request had left."""

    def __init__(self, path: str, timeout: Optional[float]):
        if timeout is not None and timeout <= 0:
            raise ValueError(f"a timeout is a positive number of seconds, not {timeout!r}")
        self.path = path
        self.timeout = timeout
        self.socket: Optional[socket.socket] = None
        self.pending = b""

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.path)
        except OSError as e:
            s.close()
            raise NoDriver(f"no driver answers on {self.path}: {e.strerror}", False, e.errno) from e
        s.settimeout(self.timeout)
        self.socket = s
        self.pending = b""

    def close(self):
        if self.socket is not None:
            self.socket.close()
            self.socket = None
        self.pending = b""

    def lost(self, why: str, sent: bool, errno: int):
        self.close()
        raise NoDriver(why, sent, errno)

    def usable(self) -> bool:
        """Readable between calls is an end of stream or bytes nobody asked for."""
        if self.socket is None or self.pending:
            return False
        readable, _, _ = select.select([self.socket], [], [], 0)
        return not readable

    def send(self, request: bytes):
        for attempt in range(2):
            if not self.usable():
                self.close()
                self.connect()
            sent = 0
            try:
                while sent < len(request):
                    sent += self.socket.send(request[sent:])
                return
            except socket.timeout:
                self.close()
                raise Timeout("the driver takes no request within the timeout", sent > 0) from None
            except OSError as e:
                if sent:  # half a request may have reached the driver
                    self.lost("the driver went away while the request was sent", True, errno_codes.ECONNRESET)
                # A driver that closed the connection just now took nothing: once more, anew.
                if attempt == 0 and e.errno == errno_codes.EPIPE:
                    self.close()
                    continue
                self.lost(f"the request could not be sent: {e.strerror}", False, e.errno)

    def receive(self):
        """More bytes into `pending`, or NoDriver (the request had left)."""
        try:
            chunk = self.socket.recv(4096)
        except socket.timeout:
            self.close()
            raise Timeout("no reply within the timeout") from None
        except OSError as e:
            self.lost(f"the reply could not be read: {e.strerror}", True, e.errno)
        if not chunk:
            self.lost("the driver closed the connection before it answered", True, errno_codes.ECONNRESET)
        self.pending += chunk


class Driver:
    """The driver of one vector. Calls block until the driver answers, or
    for at most `timeout` seconds (then kaldo.Timeout); one thread at a time
    per Driver. Use it as a context manager, or close(). `runtime_dir`
    chooses the socket's directory whatever the environment says."""

    def __init__(
        self,
        vector: int = DEFAULT_VECTOR,
        runtime_dir: Optional[str] = None,
        timeout: Optional[float] = None,
    ):
        if not 0 <= vector <= 255:
            raise ValueError(f"no such vector: {vector}")
        self.vector = vector
        self._runtime_dir = runtime_dir
        self._stream = Stream(self.socket_path, timeout)
        self._json = None  # the JSON-lines socket, connected at its first use
        self._stream.connect()

    @property
    def socket_path(self) -> str:
        return socket_path(self._runtime_dir, self.vector)

    @property
    def timeout(self) -> Optional[float]:
        return self._stream.timeout

    def close(self):
        self._stream.close()
        if self._json is not None:
            self._json.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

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
        stream = self._stream
        stream.send(bytes([code]) + params + b"\0")
        while True:
            # The same rule as libkaldo's: the zero byte within a driver's longest reply.
            zero = stream.pending.find(b"\0", 1, _REPLY_MAX)
            if zero > 0:
                result, text = stream.pending[0], stream.pending[1:zero]
                stream.pending = stream.pending[zero + 1 :]
                return result, text
            if len(stream.pending) >= _REPLY_MAX:
                stream.lost("the peer on the socket sends no driver's reply", True, errno_codes.EPROTO)
            stream.receive()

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
        """call() that tells whether the command ran (see kaldo.checked): the
        driver's single command under a fresh id where the driver has the
        JSON socket, else with readings of the package's own."""
        from .checked import checked_call

        if code in TABLE.by_code:
            try:
                return self.command(fresh_id(), code, params)
            except NoDriver as e:
                if e.sent or e.errno not in (errno_codes.ENOENT, errno_codes.ECONNREFUSED):
                    raise
        return checked_call(self.call, code, params)

    def _json_call(self, request: bytes):
        from .documents import LineStream

        if self._json is None:
            path = socket_path(self._runtime_dir, self.vector, "json")
            self._json = LineStream(path, self._stream.timeout)
        return self._json.call(request)

    def submit(self, id: str, document):
        """Sends `document` (a dict, or kaldo.Receipt, CashIn, XReport...)
        under `id` and waits until it has ended: a kaldo.DocumentResult. After
        a Timeout or a NoDriver with `sent`, query(id) tells what became of it."""
        from . import documents

        return documents.result_of(self._json_call(documents.submit_line(id, document)))

    def query(self, id: str):
        """The journal's state of `id` at once ("running" while it runs)."""
        from . import documents

        return documents.result_of(self._json_call(documents.query_line(id)))

    def cancel(self, id: str):
        """Asks the driver to cancel document `id`: the result's raw["cancel"]
        is "requested", "too_late" or "unknown"."""
        from . import documents

        return documents.result_of(self._json_call(documents.cancel_line(id)))

    def command(self, id: str, code: int, params: str = ""):
        """One command under `id`: the driver reads the register before and
        after it and journals the id (the same id again is answered from the
        journal, never executed twice). A kaldo.Checked; ValueError when the
        driver refuses the request (a bad request, an id used for another
        command): then nothing was executed."""
        from . import documents
        from .checked import Checked, Outcome

        if code not in TABLE.by_code:
            return Checked(None, Outcome.NO_SUCH_COMMAND)
        return documents.checked_of(self._json_call(documents.command_line(id, code, params)))

    @property
    def checked(self) -> "CheckedCommands":
        """The commands by name as checked calls: d.checked.close_receipt(...)."""
        return CheckedCommands(self)


def param_string(command: Command, values: Dict[str, ParamValue]) -> str:
    """The parameter text of `command` from its fields by name: numbers as
    int, texts as str (kept one field). A parameter left out takes the
    table's default; one without a default is a TypeError, before anything
    is sent."""
    unknown = set(values) - set(command.params)
    if unknown:
        raise TypeError(
            f"{command.name}() has no parameter {', '.join(sorted(unknown))}"
            f" (it takes {', '.join(command.params) or 'none'})"
        )
    missing = [n for n in command.params if values.get(n) is None and n not in command.defaults]
    if missing:
        raise TypeError(f"{command.name}() needs {', '.join(missing)}")
    fields = []
    for name in command.params:
        value = values.get(name)
        if value is None:
            value = command.defaults[name]
        if isinstance(value, bool) or not isinstance(value, (int, str)):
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
