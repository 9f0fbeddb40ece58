"""What the end-to-end scripts share: the check list they report and a free loopback port."""

import socket

failures = []
servers = []  # every server a script started, killed by its main() on the way out


def check(name, ok, detail=""):
    if ok:
        print(f"ok   - {name}", flush=True)
    else:
        failures.append(name)
        print(f"FAIL - {name}" + (f": {detail}" if detail else ""), flush=True)
    return ok


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def summary():
    """Prints the outcome; the script's exit status."""
    print(f"{len(failures)} check(s) failed" if failures else "all checks passed")
    return 1 if failures else 0
