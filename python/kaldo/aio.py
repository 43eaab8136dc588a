"""An asyncio client of the driver's JSON socket (standard library only):
documents, their state, cancelling, and the single command with an id.

    async with await kaldo.aio.connect() as d:
        result = await d.submit("till1:000172", receipt)

Requests on one client are answered in order, one at a time; a request
that times out (kaldo.Timeout) or is cancelled closes the connection, so
that its late reply can never answer the next request, which connects anew."""

import asyncio
import errno as errno_codes
from typing import Any, Dict, Optional

from . import documents
from .checked import Checked, Outcome
from .driver import DEFAULT_VECTOR, NoDriver, Timeout, socket_path
from .table import TABLE


class Driver:
    def __init__(self, vector: int = DEFAULT_VECTOR, runtime_dir: Optional[str] = None,
                 timeout: Optional[float] = None):
        if not 0 <= vector <= 255:
            raise ValueError(f"no such vector: {vector}")
        if timeout is not None and timeout <= 0:
            raise ValueError(f"a timeout is a positive number of seconds, not {timeout!r}")
        self.path = socket_path(runtime_dir, vector, "json")
        self.timeout = timeout
        self._reader: Optional[asyncio.StreamReader] = None
        self._writer: Optional[asyncio.StreamWriter] = None
        self._lock = asyncio.Lock()

    async def connect(self):
        try:
            self._reader, self._writer = await asyncio.open_unix_connection(
                self.path, limit=documents.MAX_LINE + 1
            )
        except OSError as e:
            raise NoDriver(f"no driver answers on {self.path}: {e.strerror}", False, e.errno) from e

    def close(self):
        if self._writer is not None:
            self._writer.close()
        self._reader = self._writer = None

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        self.close()

    def _usable(self) -> bool:
        # Bytes or an end of stream between requests: the connection is not ours any more.
        # StreamReader tells what it holds only through its buffer.
        reader, writer = self._reader, self._writer
        return (
            reader is not None
            and not writer.transport.is_closing()
            and not reader.at_eof()
            and not getattr(reader, "_buffer", b"")
        )

    async def _exchange(self, request: bytes) -> bytes:
        for attempt in range(2):
            # One turn of the loop first: an end of stream already in the kernel
            # (a restarted driver) reaches the reader before anything is sent.
            await asyncio.sleep(0)
            if not self._usable():
                self.close()
                await self.connect()
            self._writer.write(request)
            # Closing at once: the send itself failed, and nothing of the request
            # left (a driver that closed the connection just now): once more, anew.
            if not self._writer.transport.is_closing():
                break
            self.close()
            if attempt == 1:
                raise NoDriver("the request could not be sent: the driver closed the connection", False,
                               errno_codes.EPIPE)
        try:
            await self._writer.drain()
            return await self._reader.readuntil(b"\n")
        except asyncio.IncompleteReadError:
            raise NoDriver("the driver closed the connection before it answered", True,
                           errno_codes.ECONNRESET) from None
        except asyncio.LimitOverrunError:
            raise documents.BadReply("the peer's reply line is longer than 64 KiB") from None
        except OSError as e:
            raise NoDriver(f"the driver went away before it answered: {e.strerror}", True, e.errno) from e

    async def _call(self, request: bytes) -> Dict[str, Any]:
        async with self._lock:
            ok = False
            try:
                if self.timeout is None:
                    reply = await self._exchange(request)
                else:
                    try:
                        reply = await asyncio.wait_for(self._exchange(request), self.timeout)
                    except asyncio.TimeoutError:
                        raise Timeout("no reply within the timeout") from None
                obj = documents.parse(reply[:-1])
                ok = True
                return obj
            finally:
                if not ok:  # a time-out, a cancel, a failure: its reply must answer nothing
                    self.close()

    async def submit(self, id: str, document) -> documents.DocumentResult:
        return documents.result_of(await self._call(documents.submit_line(id, document)))

    async def query(self, id: str) -> documents.DocumentResult:
        return documents.result_of(await self._call(documents.query_line(id)))

    async def cancel(self, id: str) -> documents.DocumentResult:
        return documents.result_of(await self._call(documents.cancel_line(id)))

    async def command(self, id: str, code: int, params: str = "") -> Checked:
        """As kaldo.Driver.command."""
        if code not in TABLE.by_code:
            return Checked(None, Outcome.NO_SUCH_COMMAND)
        return documents.checked_of(await self._call(documents.command_line(id, code, params)))


async def connect(vector: int = DEFAULT_VECTOR, runtime_dir: Optional[str] = None,
                  timeout: Optional[float] = None) -> Driver:
    """A connected client; kaldo.NoDriver when no driver listens."""
    driver = Driver(vector, runtime_dir, timeout)
    await driver.connect()
    return driver
