"""The Driver against a stand-in driver, and the checked call's answer in
every branch against scripted replies."""

import errno
import os
import socket
import tempfile
import unittest
from unittest import mock

import kaldo
from fake_driver import FakeDriver


class DriverTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        patcher = mock.patch.dict(os.environ, {"KALDO_RUNTIME_DIR": self.dir.name})
        patcher.start()
        self.addCleanup(patcher.stop)
        self.socket = os.path.join(self.dir.name, "kaldo-60.sock")

    def serve(self, script=None):
        driver = FakeDriver(self.socket, script)
        self.addCleanup(driver.close)
        return driver

    def test_no_driver_is_an_exception(self):
        with self.assertRaisesRegex(kaldo.NoDriver, "kaldo-60.sock"):
            kaldo.Driver()
        with self.assertRaises(ValueError):
            kaldo.Driver(vector=256)

    def test_the_runtime_directory_is_found_as_the_driver_finds_it(self):
        with mock.patch.dict(
            os.environ, {"KALDO_RUNTIME_DIR": "", "XDG_RUNTIME_DIR": self.dir.name}
        ):
            self.assertEqual(kaldo.runtime_dir(), self.dir.name + "/kaldo")
            os.mkdir(self.dir.name + "/kaldo", 0o700)
            os.chmod(self.dir.name + "/kaldo", 0o770)
            with self.assertRaisesRegex(kaldo.NoDriver, "writable by group or others"):
                kaldo.Driver()
        self.serve()
        with kaldo.Driver(runtime_dir=self.dir.name) as d:
            self.assertEqual(d.socket_path, self.socket)

    def test_the_services_socket_of_the_vector_comes_first(self):
        self.serve()  # a driver on vector 60 in self.dir, standing for /run/kaldo
        with mock.patch.dict(os.environ, {"KALDO_RUNTIME_DIR": "", "XDG_RUNTIME_DIR": "/nonexistent"}):
            self.assertEqual(kaldo.runtime_dir(0x60, self.dir.name), self.dir.name)
            self.assertEqual(kaldo.runtime_dir(0x61, self.dir.name), "/nonexistent/kaldo")
            self.assertEqual(kaldo.runtime_dir(None, self.dir.name), "/nonexistent/kaldo")
        with mock.patch.dict(os.environ, {"KALDO_RUNTIME_DIR": "/srv/till"}):
            self.assertEqual(kaldo.runtime_dir(0x60, self.dir.name), "/srv/till")

    def test_calls_by_code_and_by_name(self):
        driver = self.serve(
            lambda code, params: (0, b"85,00,30,250") if code == 0x85 else (0, b"80,00,30")
        )
        with kaldo.Driver() as d:
            reply = d.close_receipt(password=99, cash=30000, text="Спасибо, до свидания")
            self.assertEqual(reply.fields["change"], "250")
            self.assertTrue(d.call(0x80, "99,1000").ok)
        self.assertEqual(
            driver.requests[0],
            (0x85, "99,30000,0,0,0,0,0,0,0,0,Спасибо/, до свидания".encode("cp866")),
        )
        self.assertEqual(driver.requests[1], (0x80, b"99,1000"))

    def test_bad_parameters_are_refused_before_anything_is_sent(self):
        driver = self.serve()
        with kaldo.Driver() as d:
            for params, error in [
                ("99,€", "code page 866"),
                ("1" * 256, "at most 255"),
                ("9\0" "9", "zero byte"),
            ]:
                with self.assertRaisesRegex(ValueError, error):
                    d.call(0x17, params)
            with self.assertRaises(ValueError):
                d.call(256)
        self.assertEqual(driver.requests, [])

    def test_a_parameter_left_out_is_refused_unless_the_table_gives_its_default(self):
        driver = self.serve()
        with kaldo.Driver() as d:
            with self.assertRaisesRegex(TypeError, r"status\(\) needs password"):
                d.status()
            with self.assertRaisesRegex(TypeError, "needs quantity, price, department"):
                d.sale(password=99, text="Хлеб")
            with self.assertRaisesRegex(TypeError, "needs password"):
                d.checked.x_report()
            self.assertEqual(driver.requests, [])
            d.sale(password=99, quantity=1000, price=100, department=1)
        self.assertEqual(driver.requests, [(0x80, b"99,1000,100,1,0,0,0,0")])

    def test_no_driver_tells_why_and_that_nothing_was_sent(self):
        with self.assertRaises(kaldo.NoDriver) as caught:
            kaldo.Driver()
        self.assertEqual((caught.exception.errno, caught.exception.sent), (errno.ENOENT, False))
        # What a killed driver leaves: a socket nobody listens on.
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(self.socket)
        s.close()
        with self.assertRaises(kaldo.NoDriver) as caught:
            kaldo.Driver()
        self.assertEqual((caught.exception.errno, caught.exception.sent), (errno.ECONNREFUSED, False))
        os.unlink(self.socket)
        # A restarted driver: the closed connection is made anew before anything is sent.
        first = self.serve()
        d = kaldo.Driver()
        self.addCleanup(d.close)
        self.assertTrue(d.status(password=99).ok)
        first.close()
        second = self.serve()
        self.assertTrue(d.status(password=99).ok)
        self.assertEqual(second.requests, [(0x11, b"99")])

    def test_a_reply_longer_than_any_drivers_is_refused_as_libkaldo_refuses_it(self):
        self.serve(lambda code, params: (0, b"11,00," + b"x" * 300))
        with kaldo.Driver() as d:
            with self.assertRaises(kaldo.NoDriver) as caught:
                d.status(password=99)
        self.assertEqual((caught.exception.errno, caught.exception.sent), (errno.EPROTO, True))

    def test_a_timeout_closes_the_connection_and_the_late_reply_answers_nothing(self):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(self.socket)
        listener.listen(4)
        with self.assertRaises(ValueError):
            kaldo.Driver(timeout=0)
        d = kaldo.Driver(timeout=0.05)
        self.addCleanup(d.close)
        first, _ = listener.accept()
        self.addCleanup(first.close)
        with self.assertRaises(kaldo.Timeout) as caught:
            d.status(password=99)
        self.assertIsInstance(caught.exception, kaldo.NoDriver)
        self.assertEqual((caught.exception.errno, caught.exception.sent), (errno.ETIMEDOUT, True))
        self.assertEqual(first.recv(16), b"\x1199\0")
        try:
            first.sendall(b"\0" b"11,00,late\0")
        except BrokenPipeError:
            pass  # already closed: the point
        # The next call goes out on a new connection and gets its own reply.
        d._stream.timeout = 10
        answer = {}

        def serve_next():
            second, _ = listener.accept()
            with second:
                answer["request"] = second.recv(16)
                second.sendall(b"\0" b"11,00,own\0")

        import threading

        t = threading.Thread(target=serve_next)
        t.start()
        reply = d.status(password=99)
        t.join(10)
        self.assertEqual(reply.text, "11,00,own")
        self.assertEqual(answer["request"], b"\x1199\0")
        self.assertEqual(first.recv(16), b"")  # the old connection was closed

    def test_a_driver_that_goes_away_is_no_driver_and_the_next_call_connects_anew(self):
        hang_up = [True]

        def script(code, params):
            if hang_up[0]:
                hang_up[0] = False
                return None
            return 0, b"11,00"

        driver = self.serve(script)
        with kaldo.Driver() as d:
            with self.assertRaises(kaldo.NoDriver) as caught:
                d.status(password=99)
            self.assertTrue(caught.exception.sent)
            self.assertTrue(d.status(password=99).ok)
        self.assertEqual(driver.connections, 2)


def scripted(*replies):
    """A call function answering `replies` in turn (a NoDriver instance is raised),
    and the codes it was asked for."""
    asked = []
    queue = list(replies)

    def call(code, params):
        asked.append((code, params))
        answer = queue.pop(0) if queue else (1, "")
        if isinstance(answer, kaldo.NoDriver):
            raise answer
        return kaldo.Reply.parse(*answer)

    return call, asked


def status(document):
    return 0, f"11,00,30,1.2,105,15,3,24,1,{document},707,2"


class CheckedCallTest(unittest.TestCase):
    def test_tells_whether_the_command_ran(self):
        E, N, C = kaldo.Outcome.EXECUTED, kaldo.Outcome.NOT_EXECUTED, kaldo.Outcome.CANNOT_TELL
        cases = [
            ("answered", 0x85, [status(5), (0, "85,00,30,0")], E, [0x11, 0x85]),
            ("refused", 0x85, [status(5), (0, "85,45")], N, [0x11, 0x85]),
            ("port busy", 0x85, [status(5), (3, "")], N, [0x11, 0x85]),
            ("lost, document moved", 0x85, [status(5), (1, ""), status(6)], E, [0x11, 0x85, 0x11]),
            (
                "lost, document stayed",
                0x50,
                [status(5), (1, ""), status(5)],
                N,
                [0x11, 0x50, 0x11],
            ),
            (
                "lost, silent a while",
                0x41,
                [status(5), (1, ""), (1, ""), status(6)],
                E,
                [0x11, 0x41, 0x11, 0x11],
            ),
            (
                "lost, then the port cannot be opened",
                0x41,
                [status(5), (1, ""), (3, "")],
                C,
                [0x11, 0x41, 0x11],
            ),
            (
                "the driver gone after the request left",
                0x88,
                [status(5), kaldo.NoDriver("x", True), status(6)],
                E,
                [0x11, 0x88, 0x11],
            ),
            ("no reading before: not sent", 0x85, [(1, ""), (1, "")], N, [0x11, 0x11]),
            ("the reading refused", 0x65, [(0, "11,4F"), (1, "")], C, [0x11, 0x65]),
            (
                "registration lost, the receipt opened",
                0x80,
                [(0, "89,55"), (1, ""), (0, "89,00,30,500")],
                E,
                [0x89, 0x80, 0x89],
            ),
            (
                "registration lost, the subtotal stayed",
                0x86,
                [(0, "89,00,30,500"), (1, ""), (0, "89,00,30,500")],
                N,
                [0x89, 0x86, 0x89],
            ),
            ("no check for printing a line", 0x17, [(1, "")], C, [0x17]),
            ("the closing answered with a status text", 0x85, [status(5), status(5)], C, [0x11, 0x85]),
            ("a line answered with another code", 0x17, [(0, "11,00,30")], C, [0x17]),
            ("a code without a frame", 0x70, [], kaldo.Outcome.NO_SUCH_COMMAND, []),
            ("another code without a frame", 0xFD, [], kaldo.Outcome.NO_SUCH_COMMAND, []),
        ]
        for what, code, replies, outcome, codes in cases:
            call, asked = scripted(*replies)
            checked = kaldo.checked_call(call, code, "3/,0,1000")
            self.assertEqual(checked.outcome, outcome, what)
            self.assertEqual([c for c, _ in asked], codes, what)
            self.assertTrue(
                all(
                    p == "3/,0" for c, p in asked if c in (0x11, 0x89) and code not in (0x11, 0x89)
                )
            )

    def test_the_command_cannot_have_run_when_no_driver_answers_first(self):
        call, asked = scripted(kaldo.NoDriver("none"))
        with self.assertRaises(kaldo.NoDriver):
            kaldo.checked_call(call, 0x85, "99")
        self.assertEqual(asked, [(0x11, "99")])


if __name__ == "__main__":
    unittest.main()
