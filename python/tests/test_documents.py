"""Documents, the single command with an id and the asyncio client against a
stand-in of the driver's JSON socket that answers canned lines."""

import asyncio
import errno
import json
import os
import socket
import tempfile
import threading
import unittest

import kaldo
from fake_driver import FakeDriver


class LineServer:
    """Answers each request line with script(request) (None: stays silent)."""

    def __init__(self, path, script, hang_up=False):
        self.script = script
        self.hang_up = hang_up  # close each connection after its first reply, as a restart does
        self.lines = []
        self.hung_up = threading.Semaphore(0)  # released at each hang-up
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(path)
        self._server.listen(4)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        try:
            self._server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._server.close()
        self._thread.join(10)

    def _serve(self):
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            with conn, conn.makefile("rb") as f:
                for raw in f:
                    request = json.loads(raw)
                    self.lines.append(request)
                    answer = self.script(request)
                    if answer is not None:
                        conn.sendall(json.dumps(answer, ensure_ascii=False).encode() + b"\n")
                    if self.hang_up:
                        break
            if self.hang_up:
                self.hung_up.release()


class DocumentsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.binary = FakeDriver(os.path.join(self.dir.name, "kaldo-60.sock"))
        self.addCleanup(self.binary.close)

    def serve(self, script, hang_up=False):
        server = LineServer(os.path.join(self.dir.name, "kaldo-60.json"), script, hang_up)
        self.addCleanup(server.close)
        return server

    def driver(self, **kw):
        d = kaldo.Driver(runtime_dir=self.dir.name, **kw)
        self.addCleanup(d.close)
        return d

    RECEIPT = kaldo.Receipt(
        password=30,
        items=[
            kaldo.Sale("1.000", "123.45", 1, "Хлеб, нарезной"),
            kaldo.Storno("2.5", "40", 2, "Молоко", taxes=(1, 0, 0, 2)),
            kaldo.Discount("1.00"),
        ],
        cash="300.00",
        text="Спасибо",
    )
    RECEIPT_JSON = {
        "type": "receipt",
        "password": 30,
        "items": [
            {"sale": {"quantity": "1.000", "price": "123.45", "department": 1, "taxes": [0, 0, 0, 0],
                      "text": "Хлеб, нарезной"}},
            {"storno": {"quantity": "2.5", "price": "40", "department": 2, "taxes": [1, 0, 0, 2],
                        "text": "Молоко"}},
            {"discount": {"sum": "1.00", "taxes": [0, 0, 0, 0], "text": ""}},
        ],
        "payments": {"cash": "300.00", "type2": "0", "type3": "0", "type4": "0"},
        "text": "Спасибо",
    }

    def test_a_receipt_goes_out_as_the_protocols_document_and_its_result_comes_back(self):
        replies = [
            {"state": "done", "document_number": 17, "total": "222.45", "change": "77.55"},
            {"state": "done", "document_number": 17, "total": "222.45", "change": "77.55", "replayed": True},
            {"state": "refused", "error": 79, "error_text": "Неверный пароль"},
            {"state": "annulled", "reason": "paper out"},
            {"error": "id_reused", "message": "another document"},
        ]
        server = self.serve(lambda r: dict(replies.pop(0), id=r["id"]))
        d = self.driver()
        done = d.submit("till1:000172", self.RECEIPT)
        self.assertEqual(
            (done.state, done.document_number, done.total, done.change, done.replayed),
            ("done", 17, "222.45", "77.55", False),
        )
        self.assertTrue(d.submit("till1:000172", self.RECEIPT_JSON).replayed)  # a dict alike
        refused = d.query("till1:000172")
        self.assertEqual((refused.state, refused.error, refused.error_text), ("refused", 79, "Неверный пароль"))
        self.assertEqual((d.cancel("x").state, d.query("x").state), ("annulled", "id_reused"))
        with self.assertRaises(Exception):
            done.state = "x"  # frozen
        self.assertEqual(server.lines[0], {"id": "till1:000172", "document": self.RECEIPT_JSON})
        self.assertEqual(server.lines[1], server.lines[0])
        self.assertEqual(server.lines[2:4], [{"id": "till1:000172", "query": "state"}, {"id": "x", "cancel": True}])

    def test_what_the_protocol_cannot_carry_is_refused_before_anything_is_sent(self):
        server = self.serve(lambda r: {"id": r["id"], "state": "done"})
        d = self.driver()
        for bad in ["", "a b", "ид", "x" * 65]:
            with self.assertRaises(ValueError):
                d.query(bad)
        for item in [
            kaldo.Sale("1,000", "1", 1),
            kaldo.Sale("1.0000", "1", 1),
            kaldo.Sale("1", "1.234", 1),
            kaldo.Sale("-1", "1", 1),
            kaldo.Sale(1, "1", 1),
            kaldo.Sale("1", "1", 1, taxes=(0, 0, 0)),
            kaldo.Surcharge("0.001"),
        ]:
            with self.assertRaises(ValueError, msg=item):
                d.submit("t:1", kaldo.Receipt(30, [item], cash="1"))
        with self.assertRaises(ValueError):
            d.submit("t:1", kaldo.CashIn(30, "1.5.0"))
        self.assertEqual(server.lines, [])

    def test_the_checked_call_is_the_drivers_single_command_where_it_has_the_json_socket(self):
        outcomes = ["executed", "not_executed", "cannot_tell"]
        server = self.serve(
            lambda r: {"id": r["id"], "outcome": outcomes.pop(0), "result": 0, "reply": "85,00,30,7655"}
        )
        d = self.driver()
        first = d.checked.close_receipt(password=30, cash=30000, text="Спасибо")
        self.assertEqual((first.outcome, first.reply.fields["change"]), (kaldo.Outcome.EXECUTED, "7655"))
        self.assertIs(d.call_checked(0x85, "30,1").outcome, kaldo.Outcome.NOT_EXECUTED)
        self.assertIs(d.command("t:9", 0x85, "30,1").outcome, kaldo.Outcome.CANNOT_TELL)
        self.assertIs(d.command("t:9", 0x70, "30").outcome, kaldo.Outcome.NO_SUCH_COMMAND)
        self.assertEqual(len(server.lines), 3)
        self.assertNotEqual(server.lines[0]["id"], server.lines[1]["id"])
        self.assertEqual(server.lines[0]["command"], {"code": 0x85, "params": "30,30000,0,0,0,0,0,0,0,0,Спасибо"})
        self.assertEqual(server.lines[2]["id"], "t:9")
        self.assertEqual(self.binary.requests, [])  # no readings of the package's own

    def test_without_the_json_socket_the_checked_call_reads_itself(self):
        d = self.driver()
        self.assertIs(d.checked.x_report(password=30).outcome, kaldo.Outcome.EXECUTED)
        self.assertEqual([c for c, _ in self.binary.requests], [0x11, 0x40])
        with self.assertRaises(kaldo.NoDriver) as caught:
            d.query("t:1")
        self.assertEqual((caught.exception.errno, caught.exception.sent), (errno.ENOENT, False))

    def test_a_timed_out_request_leaves_the_next_on_a_new_connection(self):
        answers = [None, {"id": "t:3", "state": "running"}]
        server = self.serve(lambda r: answers.pop(0))
        d = self.driver(timeout=0.05)
        with self.assertRaises(kaldo.Timeout):
            d.submit("t:3", kaldo.XReport(30))
        d._json.timeout = 10
        self.assertEqual(d.query("t:3").state, "running")
        self.assertEqual(len(server.lines), 2)

    def test_a_connection_the_driver_closed_is_made_anew_before_the_next_request(self):
        server = self.serve(lambda r: {"id": r["id"], "state": "unknown"}, hang_up=True)

        def closed():  # the driver's end is gone before the next request goes
            self.assertTrue(server.hung_up.acquire(timeout=10))

        d = self.driver()
        for n in range(3):
            self.assertEqual(d.query(f"t:{n}").state, "unknown")
            closed()

        async def run():
            async with await kaldo.aio.connect(runtime_dir=self.dir.name) as a:
                states = []
                for n in range(3):
                    states.append((await a.query(f"a:{n}")).state)
                    await asyncio.get_running_loop().run_in_executor(None, closed)
                return states

        self.assertEqual(asyncio.run(run()), ["unknown"] * 3)
        self.assertEqual(len(server.lines), 6)

    def test_the_asyncio_client(self):
        answers = [
            None,  # the first submission stays unanswered: a time-out
            {"id": "t:4", "state": "done", "document_number": 3},
            {"id": "t:5", "outcome": "executed", "result": 0, "reply": "17,00,30"},
        ]
        server = self.serve(lambda r: answers.pop(0))

        async def run():
            with self.assertRaises(kaldo.NoDriver):
                await kaldo.aio.connect(runtime_dir=self.dir.name + "/none")
            async with await kaldo.aio.connect(runtime_dir=self.dir.name, timeout=0.05) as d:
                with self.assertRaises(kaldo.Timeout):
                    await d.submit("t:4", kaldo.XReport(30))
                d.timeout = 10
                done = await d.submit("t:4", {"type": "x_report", "password": 30})
                printed = await d.command("t:5", 0x17, "30,1,Итог")
                return done, printed

        done, printed = asyncio.run(run())
        self.assertEqual((done.state, done.document_number), ("done", 3))
        self.assertIs(printed.outcome, kaldo.Outcome.EXECUTED)
        self.assertEqual(server.lines[2], {"id": "t:5", "command": {"code": 0x17, "params": "30,1,Итог"}})


if __name__ == "__main__":
    unittest.main()
