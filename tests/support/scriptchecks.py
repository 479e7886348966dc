"""What the scripted tests (install, package, pictures) share: checks that
collect their failures and go on, a command's output, a PNG's size."""

import struct
import subprocess

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def run(command, **kwargs):
    print("$ " + " ".join(str(c) for c in command), flush=True)
    return subprocess.run([str(c) for c in command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, **kwargs)


def png_size(path):
    """(width, height) of a PNG picture, None for any other file."""
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def outcome(what, where=""):
    """The exit code after the checks, with a closing line."""
    if failures:
        print(f"\n{len(failures)} check(s) failed{where}.")
        return 1
    print(f"All {what} checks passed.")
    return 0
