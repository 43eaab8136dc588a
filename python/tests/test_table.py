"""The command table as the package reads it, and the parameter texts it
builds from fields given by name."""

import re
import unittest

import kaldo
from kaldo.driver import param_string


class TableTest(unittest.TestCase):
    def test_names_are_unique_snake_case_and_the_texts_complete(self):
        snake = re.compile(r"[a-z][a-z0-9]*(_[a-z0-9]+)*\Z")
        table = kaldo.TABLE
        self.assertEqual(len({c.code for c in table.commands}), len(table.commands))
        self.assertEqual(len(table.by_name), len(table.commands))
        for command in table.commands:
            self.assertRegex(command.name, snake)
            for names in (command.params, command.answer):
                self.assertEqual(len(set(names)), len(names), command.name)
                for name in names:
                    self.assertRegex(name, snake)
            self.assertIn(command.check, (None, "document", "subtotal"))
        self.assertEqual(len(table.by_code[0x11].answer), 30)
        self.assertEqual(len(table.device_errors), 160)
        # Every error code has a constant of its own: a name left out or given twice shows here.
        errors = {k: v for k, v in table.constants.items() if k.startswith("ERR_")}
        self.assertEqual(sorted(errors.values()), sorted(table.device_errors))
        self.assertEqual(kaldo.error_text(0x4F), "Неверный пароль")
        self.assertEqual(
            kaldo.error_text(0x45), "Cумма всех типов оплаты меньше итога чека"
        )  # a Latin C
        self.assertEqual(kaldo.error_text(0xFF), "Неизвестный код ошибки")
        self.assertEqual(kaldo.result_text(1), "eBad: Нет связи")

    def test_every_command_is_a_method_by_its_name(self):
        for command in kaldo.TABLE.commands:
            self.assertTrue(callable(getattr(kaldo.Driver, command.name)), command.name)
            self.assertTrue(
                callable(getattr(kaldo.driver.CheckedCommands, command.name)), command.name
            )

    def test_fields_by_name_make_the_parameter_text(self):
        sale = kaldo.TABLE.by_name["sale"]
        cases = [
            (
                dict(password=99, quantity=1000, price=12345, department=1, text="Хлеб"),
                "99,1000,12345,1,0,0,0,0,Хлеб",
            ),
            (
                dict(password="99", quantity=1, price=2, department=3, text="Хлеб, 1/2 батона"),
                "99,1,2,3,0,0,0,0,Хлеб/, 1//2 батона",
            ),
            (
                dict(password=99, quantity=1, price=-1, department=1, tax_2=1, text=""),
                "99,1,-1,1,0,1,0,0",
            ),
        ]
        for values, text in cases:
            self.assertEqual(param_string(sale, values), text)
        full = dict(password=99, quantity=1, price=2, department=3)
        for values, error in [
            (dict(pasword=99), "has no parameter pasword"),
            (dict(full, price=1.5), "not float"),
            (dict(full, price=True), "not bool"),
            # Only the table's defaults (taxes, text) may be left out.
            (dict(password="99", text="Хлеб"), "needs quantity, price, department"),
            (dict(password=99, price=-1), "needs quantity, department"),
            (dict(), "needs password, quantity, price, department"),
        ]:
            with self.assertRaisesRegex(TypeError, error):
                param_string(sale, values)


class ReplyTest(unittest.TestCase):
    def test_replies_split_into_named_fields(self):
        cases = [
            (
                0,
                "85,00,30,250",
                0x85,
                0,
                "Ошибок нет",
                {"operator": "30", "change": "250"},
                ("30", "250"),
            ),
            (
                0,
                "2D,00,A/,B/C,1,5,9",
                0x2D,
                0,
                "Ошибок нет",
                {"name": "A,B/C", "rows": "1", "fields": "5"},
                ("A,B/C", "1", "5", "9"),
            ),
            (0, "11,4F", 0x11, 0x4F, "Неверный пароль", {}, ()),
            (1, "", None, None, "eBad: Нет связи", {}, ()),
            (187, "Драйвер", None, None, None, {}, ("Драйвер",)),
        ]
        for result, text, command, error, error_text, fields, raw in cases:
            reply = kaldo.Reply.parse(result, text)
            self.assertEqual(
                (reply.command, reply.error, reply.error_text, reply.fields, reply.raw),
                (command, error, error_text, fields, raw),
                text,
            )
            self.assertEqual(reply.ok, result == 0 and error == 0)


if __name__ == "__main__":
    unittest.main()
