#!/usr/bin/env python3
"""At a terminal the progress row of a long command is rewritten in place at
least once a second, and erased before the output that follows it.
Runs qor on a pseudo-terminal. Usage: terminal_rows.py QOR DATA_DIR"""
import os
import pty
import random
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios

qor, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
work = tempfile.mkdtemp()
failures = []

ROW = re.compile(rb'\r([^\r\n\x1b]+)\x1b\[K')


def run_on_terminal(commands, limit=60.0, interrupt_at_first_row=False):
    """The bytes qor writes to its terminal, each with the second it came.
    With interrupt_at_first_row, SIGINT goes to qor once the first progress
    row is drawn; the index of the chunk the signal followed comes back too."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 40, 132, 0, 0))
    proc = subprocess.Popen([qor], stdin=slave, stdout=slave, stderr=slave, cwd=work, close_fds=True)
    os.close(slave)
    os.write(master, commands.encode())
    start = time.monotonic()
    chunks, interrupted_at = [], None
    while time.monotonic() - start < limit:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            if proc.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append((time.monotonic() - start, chunk))
        if interrupt_at_first_row and interrupted_at is None and ROW.search(b''.join(c for _, c in chunks)):
            proc.send_signal(signal.SIGINT)
            interrupted_at = len(chunks)
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    os.close(master)
    return (chunks, interrupted_at) if interrupt_at_first_row else chunks


def rows_of(chunks):
    return [(t, row.decode(errors='replace')) for t, chunk in chunks for row in ROW.findall(chunk)]


def screen_of(chunks):
    """The lines left on the screen, as a terminal shows them: "\\r" goes back
    to the start of the line and ESC [ K erases the rest of it."""
    lines, line, col = [], [], 0
    data = b''.join(chunk for _, chunk in chunks).replace(b'\x1b[K', b'\x00')
    for byte in data:
        c = chr(byte)
        if c == '\n':
            lines.append(''.join(line))
            line, col = [], 0
        elif c == '\r':
            col = 0
        elif c == '\x00':
            del line[col:]
        else:
            if col < len(line):
                line[col] = c
            else:
                line.append(c)
            col += 1
    lines.append(''.join(line))
    return lines


def seconds_between(chunks, start, end):
    """The seconds from the first chunk holding START to the first later one
    holding END (both regular expressions on the bytes), or None."""
    began = None
    for t, chunk in chunks:
        if began is None and re.search(start, chunk):
            began = t
        elif began is not None and re.search(end, chunk):
            return t - began
    return None


def check(name, commands, pattern, least_rows=None, timed=None):
    """LEAST_ROWS is for a workload that cannot end before its time-out; a
    workload that ends by itself gives TIMED, the texts that open and close
    it, and must show a row for every second it took but the first (so that
    the count follows the speed of the machine)."""
    chunks = run_on_terminal(commands)
    rows = [(t, r) for t, r in rows_of(chunks) if re.search(pattern, r)]
    if timed is not None:
        took = seconds_between(chunks, *timed)
        if took is None:
            failures.append('%s: no output matching %r, then %r' % (name, timed[0], timed[1]))
            return
        least_rows = max(0, int(took) - 1)
    if len(rows) < least_rows:
        failures.append('%s: %d progress rows matching %r, expected at least %d; rows: %s' %
                        (name, len(rows), pattern, least_rows, rows_of(chunks)[:10]))
        return
    if not rows:
        print('ok: %s: no progress rows in a command of %.2f s' % (name, took))
        return
    # At least one row a second on the whole; a single gap may run a little
    # past the second when the machine is busy.
    gaps = [b[0] - a[0] for a, b in zip(rows, rows[1:])] or [0.0]
    span = rows[-1][0] - rows[0][0]
    if len(rows) < span + 1:
        failures.append('%s: %d progress rows in %.2f s' % (name, len(rows), span))
    if max(gaps) > 1.5:
        failures.append('%s: %.2f s between two progress rows' % (name, max(gaps)))
    drawn = set(r for _, r in rows)
    left_on_screen = [line for line in screen_of(chunks) if line in drawn]
    if left_on_screen:
        failures.append('%s: a progress row stayed on the screen: %r' % (name, left_on_screen[0]))
    print('ok: %s: %d rows, at most %.2f s apart; e.g. %s' % (name, len(rows), max(gaps), rows[len(rows) // 2][1]))


zanol = os.path.join(data, 'zanol2014.qor')
# Random addition sequences, stopped by the time-out after 4 seconds (the
# most replications there are take minutes on any machine): each row has
# the replication reached of those asked for and the time left.
check('mult', 'proc %s;\nhold 10000;\ntimeout 4;\nmult 100000;\nquit;\n' % zanol,
      r'^\d+ +TBR .*\(rep\. \d+ of 100000, \d+:\d\d:\d\d left\)$', 6)
# Jackknife replicates, each a search of its own, stopped by the time-out.
check('resample', 'proc %s;\nhold 1000;\nmult 2;\ntimeout 4;\nresample jak replic 1000000;\nquit;\n' % zanol,
      r'^Jacknifing \(rep\. \d+ of 1000000\)  \d+:\d\d:\d\d elapsed, \d+:\d\d:\d\d left$', 6)

# The combined driver on a matrix of random characters, asked for more hits
# of the best score than it can reach before the time-out.
random.seed(7)
taxa, chars = 300, 500
with open(os.path.join(work, 'random.qor'), 'w') as f:
    f.write('xread\n%d %d\n' % (chars, taxa))
    for t in range(taxa):
        f.write('t%d %s\n' % (t, ''.join(random.choice('01') for _ in range(chars))))
    f.write(';\n')
check('xmult', 'proc random.qor;\ntimeout 4;\nxmult=hits 100000;\nquit;\n', r'^\d+ +\w+ .*\d+:\d\d:\d\d', 6)
# The strict consensus of many random trees of those taxa: it ends by
# itself, so it shows as many rows as it took seconds.
check('consensus', 'mxram 1000;\nproc random.qor;\nhold 20000;\nrandtrees 20000;\nnelsen;\nquit;\n',
      r'^(Checking|Counting) groups  \d+ of 20000  \d+:\d\d:\d\d elapsed, \d+:\d\d:\d\d left$',
      timed=(rb'20000 random trees created', rb'Strict consensus of'))



def check_header_above_rows():
    """The column header of a search stands above its live rows while they
    run, and above the row that ends the search after Ctrl-C; the search
    cannot end before it is interrupted (100,000 replications)."""
    name = 'header above the live rows'
    chunks, interrupted_at = run_on_terminal(
        'mxram 500;\nproc %s;\nhold 100000;\ntimeout 0:1:0;\nmult 100000=hold 1;\nquit;\n' % zanol,
        interrupt_at_first_row=True)
    header = b'Repl. Algor.     Tree        Score'
    data = b''.join(c for _, c in chunks)
    first_row = ROW.search(data)
    if interrupted_at is None or first_row is None:
        failures.append('%s: no progress row was drawn: %r' % (name, data[-800:]))
        return
    if header not in data[:first_row.start()]:
        failures.append('%s: the first live row came before the header: %r' % (name, data[:first_row.end()][-800:]))
        return
    screen = screen_of(chunks)
    ends = [i for i, line in enumerate(screen) if line.startswith('Search was interrupted')]
    if not ends or not any(line.startswith('Repl. Algor.') for line in screen[:ends[0]]):
        failures.append('%s: no header on the screen above the interrupted search: %r' % (name, screen[-12:]))
        return
    print('ok: %s' % name)


check_header_above_rows()

for failure in failures:
    print('FAIL: ' + failure)
sys.exit(1 if failures else 0)
