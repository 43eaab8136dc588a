"""A stand-in for the driver's socket: answers each request with what the
test scripted (result code and text, or a hang-up)."""

import os
import socket
import threading


class FakeDriver:
    def __init__(self, path, script=None):
        self.path = path
        self.requests = []
        self.connections = 0
        self.script = script or (lambda code, params: (0, f"{code:02X},00".encode()))
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(path):
            os.unlink(path)
        self._server.bind(path)
        self._server.listen(4)
        self._conn = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        """Stops as a driver stops: the listening socket and the connection go."""
        for s in (self._server, self._conn):
            try:
                s.shutdown(socket.SHUT_RDWR)  # wakes accept() and recv()
            except (OSError, AttributeError):
                pass
        self._server.close()
        self._thread.join(10)

    def _serve(self):
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            self.connections += 1
            self._conn = conn
            with conn:
                self._converse(conn)

    def _converse(self, conn):
        pending = b""
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            pending += chunk
            while b"\0" in pending[1:]:
                end = pending.index(b"\0", 1)
                code, params = pending[0], pending[1:end]
                pending = pending[end + 1 :]
                self.requests.append((code, params))
                answer = self.script(code, params)
                if answer is None:  # hang up
                    return
                result, text = answer
                conn.sendall(bytes([result]) + text + b"\0")
