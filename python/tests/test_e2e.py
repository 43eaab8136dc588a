"""The package against kaldo and frsim: a receipt as a till makes it, and
the checked call's answer when the register's answer is lost after the
command ran (delay past the driver's time-out), before it ran (a register
gone silent) and for good (a power cut). KALDO_PATH and FRSIM_PATH name the
programs; the build's test run sets them."""

import asyncio
import os
import re
import selectors
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import kaldo

KALDO = os.environ.get("KALDO_PATH")
FRSIM = os.environ.get("FRSIM_PATH")


def wait_output(process, text, timeout=20.0):
    """The output of `process` up to the line holding `text`; fails when it ends first."""
    seen = b""
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while text.encode() not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise AssertionError(f"no {text!r} in {seen!r}")
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"ended without {text!r}: {seen!r}")
            seen += chunk
    return seen


@unittest.skipUnless(KALDO and FRSIM, "KALDO_PATH and FRSIM_PATH name the programs to run")
class EndToEndTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.path = self.dir.name
        self.env = dict(
            os.environ, KALDO_RUNTIME_DIR=self.path, KALDO_FOREGROUND="1", LC_ALL="C.UTF-8"
        )
        self.frsim = None
        self.start_register()
        with open(f"{self.path}/KALDO.INI", "w", newline="") as ini:
            ini.write(f"[COM1]\r\nDevice={self.path}/ttyFR\r\n")
            for n in (2, 3, 4):
                ini.write(f"[COM{n}]\r\nDevice={self.path}/absent{n}\r\n")
        with open(f"{self.path}/kaldo.cfg", "w", newline="") as cfg:
            cfg.write(f"DSPEED=2\r\nLOG_ON=0\r\nPATH_D={self.path}/kaldo.cfg\r\n")
        self.kaldo = subprocess.Popen(
            [KALDO, "1", "60"],
            cwd=self.path,
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        self.addCleanup(self.stop, self.kaldo)
        wait_output(self.kaldo, "0x60")
        self.driver = kaldo.Driver(runtime_dir=self.path)
        self.addCleanup(self.driver.close)
        # Byte waits of no whole tick: a lost answer costs seconds, not tens of seconds.
        self.assertTrue(
            self.driver.set_exchange_params(password=99, port=0, speed_code=2, timeout=1).ok
        )

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        process.wait(30)
        process.stdout.close()

    def start_register(self, *faults):
        self.frsim = subprocess.Popen(
            [
                FRSIM,
                "--link",
                f"{self.path}/ttyFR",
                "--speed",
                "2",
                "--state",
                f"{self.path}/fr.state",
                "--tape",
                self.path,
                "--journal",
                f"{self.path}/journal",
                "--control",
                f"{self.path}/control",
                "--delay-ms",
                "8000",
                *faults,
            ],
            cwd=self.path,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        self.addCleanup(self.stop, self.frsim)
        wait_output(self.frsim, "serving")

    def restart_register(self, *faults):
        self.stop(self.frsim)
        self.start_register(*faults)

    def control(self, command):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(f"{self.path}/control")
            s.sendall(command.encode() + b"\n")
            self.assertEqual(s.makefile().readline(), "ok\n")

    def executions(self, code):
        """How often the register executed `code` (not refused it), from its journal."""
        with open(f"{self.path}/journal") as journal:
            return sum(1 for line in journal if re.match(rf"\S+ \d+ {code:02X} 00", line))

    def hooked(self, code, before, after=lambda: None):
        """The driver's call with `before` and `after` run around the call of `code`."""

        def call(c, params):
            if c != code:
                return self.driver.call(c, params)
            before()
            try:
                return self.driver.call(c, params)
            finally:
                after()

        return call

    def document(self):
        return int(self.driver.status(password=99).fields["document_number"])

    def sell(self, price=12345, text="Хлеб"):
        self.assertTrue(
            self.driver.sale(password=99, quantity=1000, price=price, department=1, text=text).ok
        )

    def test_a_timeout_with_the_driver_stopped_leaves_the_next_call_correct(self):
        d = kaldo.Driver(runtime_dir=self.path, timeout=0.3)
        self.addCleanup(d.close)
        self.kaldo.send_signal(signal.SIGSTOP)
        try:
            with self.assertRaises(kaldo.Timeout) as caught:
                d.print_line(password=99, tapes=2, text="Строка")
        finally:
            self.kaldo.send_signal(signal.SIGCONT)
        self.assertTrue(caught.exception.sent)
        d._stream.timeout = None
        status = d.status(password=99)
        self.assertEqual((status.command, status.error), (0x11, 0))  # its own reply, not the line's

    def test_the_packages_constants_name_what_the_register_reports(self):
        d = self.driver
        self.assertEqual(d.status(password=31).error, kaldo.ERR_WRONG_PASSWORD)
        self.sell()
        fields = d.status(password=99).fields
        self.assertEqual(int(fields["mode"]) & kaldo.MODE_MASK, kaldo.MODE_RECEIPT_OPEN)
        self.assertTrue(int(fields["flags"]) & kaldo.FLAG_RECEIPT_ROLL)
        self.assertEqual(d.x_report(password=99).error, kaldo.ERR_RECEIPT_OPEN)

    def test_documents_run_once_from_the_blocking_and_the_asyncio_client(self):
        d = self.driver
        receipt = kaldo.Receipt(
            password=99,
            items=[kaldo.Sale("1.000", "123.45", 1, "Хлеб"), kaldo.Sale("2.500", "40.00", 1, "Молоко")],
            cash="300.00",
        )
        done = d.submit("till1:0001", receipt)
        self.assertEqual((done.state, done.total, done.change, done.replayed), ("done", "223.45", "76.55", False))
        again = d.submit("till1:0001", receipt)
        self.assertEqual((again.document_number, again.replayed), (done.document_number, True))
        self.assertEqual(d.query("till1:0001").state, "done")
        self.assertEqual(self.executions(0x85), 1)

        async def report():
            async with await kaldo.aio.connect(runtime_dir=self.path, timeout=60) as a:
                first = await a.submit("till1:0002", kaldo.XReport(99))
                return first, await a.submit("till1:0002", kaldo.XReport(99))

        first, second = asyncio.run(report())
        self.assertEqual((first.state, first.replayed, second.replayed), ("done", False, True))
        self.assertEqual(self.executions(0x40), 1)

    def test_a_receipt_closes_with_its_change_and_the_checks_agree(self):
        d = self.driver
        first = d.checked.sale(password=99, quantity=1000, price=12345, department=1, text="Хлеб")
        self.assertEqual(first.outcome, kaldo.Outcome.EXECUTED)
        self.assertTrue(
            d.sale(password=99, quantity=2500, price=4000, department=1, text="Молоко, 1/2 л").ok
        )
        before = self.document()
        closing = d.checked.close_receipt(password=99, cash=30000, text="Спасибо")
        self.assertEqual(closing.outcome, kaldo.Outcome.EXECUTED)
        self.assertEqual(closing.reply.fields["change"], "7655")
        self.assertEqual(self.document(), before + 1)
        refused = d.checked.x_report(password=31)
        self.assertEqual(
            (refused.reply.error_text, refused.outcome),
            ("Неверный пароль", kaldo.Outcome.NOT_EXECUTED),
        )
        self.assertEqual(d.checked.x_report(password=99).outcome, kaldo.Outcome.EXECUTED)
        with open(f"{self.path}/receipt-tape.txt", encoding="utf-8") as tape:
            self.assertIn("Молоко, 1/2 л", tape.read())

    def test_an_answer_lost_after_the_command_ran_is_executed(self):
        self.sell()
        before = self.document()
        call = self.hooked(0x85, lambda: self.control("fault delay"))
        checked = kaldo.checked_call(call, 0x85, "99,20000")
        self.assertEqual((checked.reply.result, checked.outcome), (1, kaldo.Outcome.EXECUTED))
        self.assertEqual(self.document(), before + 1)
        self.assertEqual(self.executions(0x85), 1)

    def test_an_answer_lost_before_the_command_ran_is_not_executed(self):
        self.sell()
        call = self.hooked(
            0x85, lambda: self.restart_register("--fault", "silent=1"), self.restart_register
        )
        checked = kaldo.checked_call(call, 0x85, "99,20000")
        self.assertEqual((checked.reply.result, checked.outcome), (1, kaldo.Outcome.NOT_EXECUTED))
        self.assertEqual(self.executions(0x85), 0)
        self.assertEqual(
            self.driver.checked.close_receipt(password=99, cash=20000).outcome,
            kaldo.Outcome.EXECUTED,
        )
        self.assertEqual(self.executions(0x85), 1)

    def test_a_register_that_never_answers_again_cannot_tell(self):
        self.sell()
        call = self.hooked(0x85, lambda: self.control("fault power-cut"))
        checked = kaldo.checked_call(call, 0x85, "99,20000", patience=0.5)
        self.assertEqual(checked.outcome, kaldo.Outcome.CANNOT_TELL)
        self.assertEqual(self.frsim.wait(10), 3)
        self.assertEqual(self.executions(0x85), 1)


if __name__ == "__main__":
    unittest.main()
