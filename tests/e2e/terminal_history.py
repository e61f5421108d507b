#!/usr/bin/env python3
"""At a terminal the prompt edits the line and keeps a history, also of
earlier runs (in $XDG_DATA_HOME/qor/history): the Up arrow recalls a line.
Runs qor on a pseudo-terminal. Usage: terminal_history.py QOR"""
import fcntl
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios
import time

qor = os.path.abspath(sys.argv[1])
home = tempfile.mkdtemp()
env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, 'data'), TERM='xterm')
failures = []
UP, LEFT, HOME_KEY, END_KEY = b'\x1b[A', b'\x1b[D', b'\x1b[H', b'\x1b[F'


class Terminal:
    """qor on a pseudo-terminal, and what it has written there. As its
    controlling terminal, a Ctrl-C typed there sends it SIGINT."""

    def __init__(self, controlling=False):
        self.master, slave = pty.openpty()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([qor], stdin=slave, stdout=slave, stderr=slave, cwd=home, env=env,
                                     close_fds=True, preexec_fn=take_terminal if controlling else None)
        os.close(slave)
        self.out = b''

    def read_until(self, ending, limit=20.0):
        """Reads until the text written since the call holds the ending, qor
        ends, or the limit passes."""
        start, seen = time.monotonic(), len(self.out)
        while time.monotonic() - start < limit and ending not in self.out[seen:]:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.out += chunk
            elif self.proc.poll() is not None:
                return

    def send(self, keys):
        os.write(self.master, keys)

    def close(self):
        self.proc.wait(timeout=20)
        os.close(self.master)
        return self.out.decode(errors='replace')


def session(keystrokes):
    """The text qor writes to its terminal while it is given the keystrokes,
    one line at a time, each once the prompt has come back."""
    terminal = Terminal()
    terminal.read_until(b'qor*>')
    for keys in keystrokes:
        terminal.out += b'<<sent>>'
        terminal.send(keys)
        terminal.read_until(b'qor*>')
    return terminal.close()


def expect(name, text, wanted, unwanted=()):
    for w in wanted:
        if w not in text:
            failures.append('%s: %r not in the session:\n%s' % (name, w, text))
    for u in unwanted:
        if u in text:
            failures.append('%s: %r in the session:\n%s' % (name, u, text))
    if not [f for f in failures if f.startswith(name)]:
        print('ok: %s' % name)


# Within a run: the Up arrow brings the last line back; "1" typed after the
# Left arrow goes before the "9", a blank after Home before the command, and
# ";" after End at the end: " rseed 19;".
text = session([b'rseed 17;\r', UP + b'\r', b'rseed 9' + LEFT + b'1' + HOME_KEY + b' ' + END_KEY + b';\r',
                b'quit;\r'])
expect('recall in a run', text, ['Random seed is 17', 'Random seed is 19'],
       ['No command!', '^[[A'])
if text.count('Random seed is 17') < 2:
    failures.append('recall in a run: the recalled line did not run again:\n' + text)

history = os.path.join(home, 'data', 'qor', 'history')
if not os.path.exists(history):
    failures.append('no history file at %s' % history)

# A later run recalls the lines of the earlier one: Up twice passes over
# "quit;" to the seed; Ctrl-R finds the first seed by what it holds.
text = session([UP + UP + b'\r', b'\x12seed 17\r', b'quit;\r'])
expect('recall from an earlier run', text, ['Random seed is 19', 'Random seed is 17'], ['No command!'])


# A typed line longer than the interpreter's buffer that fails is dropped
# whole, as a short one is: none of its rest runs as commands.
nested = b'exp[' * 2100 + b'1' + b']' * 2100
text = session([b'macro=;\r', b'var: x;\r', b'set x ' + nested + b'; rseed 23;\r', b'rseed 29;\r', b'quit;\r'])
expect('long failed line', text, ['Expression nested too deeply', 'Random seed is 29'],
       ['Random seed is 23', 'Unknown command', 'Newick', 'COMMAND: EXPORT', 'COMMAND: PROC'])


def interrupted_line_session():
    """Types a half line, then Ctrl-C once it shows, then a command."""
    terminal = Terminal(controlling=True)
    terminal.read_until(b'qor*>')
    terminal.send(b'xmlt garbage')
    terminal.read_until(b'garbage')
    terminal.send(b'\x03')
    terminal.read_until(b'qor*>')
    terminal.send(b'quote ok;\r')
    terminal.read_until(b'qor*>')
    terminal.send(b'quit;\r')
    return terminal.close()


# Ctrl-C at the prompt drops the half-typed line: what is typed next runs alone.
text = interrupted_line_session()
expect('Ctrl-C at the prompt', text, ['ok\r\n'], ['garbagequote', 'Unknown command'])

for failure in failures:
    print('FAIL: ' + failure)
sys.exit(1 if failures else 0)
