"""The command table commands.json: the commands the driver frames, their
parameter and answer field names, and the texts of the register's error
codes and the driver's result codes."""

import json
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Optional, Tuple

TABLE_NAME = "commands.json"


@dataclass(frozen=True)
class Command:
    code: int
    name: str
    title: str
    params: Tuple[str, ...]
    answer: Tuple[str, ...]
    check: Optional[str]  # "document", "subtotal" or None
    units: Dict[str, str] = field(default_factory=dict)  # field name: "kopecks", "thousandths"...
    defaults: Dict[str, object] = field(default_factory=dict)  # the parameters that may be left out


def find_table(package_dir: Path) -> Path:
    """The table beside the package, else in the share/kaldo directory of the
    prefix the package is installed under."""
    beside = package_dir / TABLE_NAME
    if beside.is_file():
        return beside
    for directory in package_dir.resolve().parents:
        installed = directory / "share" / "kaldo" / TABLE_NAME
        if installed.is_file():
            return installed
    raise FileNotFoundError(
        f"{TABLE_NAME} is neither beside {package_dir} nor in a share/kaldo directory above it"
    )


class Table:
    """The table read from one file."""

    def __init__(self, path: Path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.path = path
        self.commands: Tuple[Command, ...] = tuple(
            Command(
                c["code"],
                c["name"],
                c["title"],
                tuple(c["params"]),
                tuple(c["answer"]),
                c.get("check"),
                dict(c.get("units", {})),
                dict(c.get("defaults", {})),
            )
            for c in data["commands"]
        )
        self.by_code: Dict[int, Command] = {c.code: c for c in self.commands}
        self.by_name: Dict[str, Command] = {c.name: c for c in self.commands}
        self.device_errors: Dict[int, str] = {e["code"]: e["text"] for e in data["device_errors"]}
        self.driver_results: Dict[int, str] = {
            e["code"]: e["text"] for e in data["driver_results"]
        }
        self.unknown_code_text: str = data["unknown_code_text"]
        self.version: int = data["version"]
        self.units: Dict[str, str] = dict(data["units"])
        self.mode_mask: int = data["mode_mask"]
        # The constants by name as the package offers them: MODE_RECEIPT_OPEN, FLAG_COVER_OPEN...
        self.constants: Dict[str, int] = {}
        for member, prefix, key, bit in (
            ("modes", "MODE_", "value", False),
            ("submodes", "SUBMODE_", "value", False),
            ("flags", "FLAG_", "bit", True),
            ("fiscal_memory_flags", "FM_FLAG_", "bit", True),
            ("device_errors", "ERR_", "code", False),
        ):
            for row in data[member]:
                if "name" in row:
                    value = row[key]
                    self.constants[prefix + row["name"].upper()] = 1 << value if bit else value

    def error_text(self, device_error: int) -> str:
        return self.device_errors.get(device_error, self.unknown_code_text)

    def result_text(self, result: int) -> str:
        return self.driver_results.get(result, self.unknown_code_text)


TABLE = Table(find_table(Path(__file__).parent))
