"""Runs a command on a terminal of its own and answers its passphrase
questions, for the tests of what asks on the terminal. Run it in an
interpreter of its own (single-threaded, where forking is safe):

    python on_terminal.py FOLDER ANSWER QUESTIONS COMMAND...

The command runs in FOLDER; each of the QUESTIONS lines that asks for a
"passphrase" gets ANSWER. Prints everything the terminal showed (as a
Python literal) and exits with the command's status."""

import os
import pty
import sys

folder, answer, questions, *command = sys.argv[1:]
pid, fd = pty.fork()
if pid == 0:
    os.chdir(folder)
    os.execv(command[0], command)
seen = b""
for _ in range(int(questions)):
    while b"passphrase" not in seen.split(b"\n")[-1]:
        seen += os.read(fd, 1024)
    os.write(fd, answer.encode() + b"\n")
    seen += b"\n"
try:
    while chunk := os.read(fd, 1024):
        seen += chunk
except OSError:  # the terminal closed with the command
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(repr(seen))
sys.exit(os.waitstatus_to_exitcode(status))
