#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, as a person at a terminal would: waits for each
expected text, types the answer that goes with it, and prints everything the terminal showed.
Exits with the command's exit status (99 when an expected text never came).

Usage: tty_session.py [EXPECT ANSWER]... -- COMMAND [ARG]...
"""
import os
import select
import subprocess
import sys
import time

TIMEOUT = 30.0


def main():
    args = sys.argv[1:]
    split = args.index("--")
    pairs = list(zip(args[0:split:2], args[1:split:2]))
    command = args[split + 1:]

    master, slave = os.openpty()
    child = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + TIMEOUT

    def read_some():
        nonlocal shown
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            return True
        try:
            data = os.read(master, 4096)
        except OSError:  # the command ended and closed the terminal
            return False
        shown += data
        return bool(data)

    seen = 0  # each expected text is looked for after the one before it
    for expect, answer in pairs:
        while shown.find(expect.encode(), seen) < 0:
            if time.monotonic() > deadline or not read_some() and child.poll() is not None:
                sys.stdout.write(shown.decode(errors="replace"))
                print(f"\n[tty_session: never saw {expect!r}]")
                child.kill()
                return 99
        seen = shown.find(expect.encode(), seen) + len(expect)
        os.write(master, answer.encode() + b"\n")
    while read_some() and time.monotonic() < deadline:
        pass
    status = child.wait(timeout=max(1.0, deadline - time.monotonic()))
    sys.stdout.write(shown.decode(errors="replace"))
    return status


if __name__ == "__main__":
    sys.exit(main())
