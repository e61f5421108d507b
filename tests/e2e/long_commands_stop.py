#!/usr/bin/env python3
"""Every command that can run long stops soon after the time-out or Ctrl-C,
even with the largest numbers it accepts. Each search below is given counts
it cannot get through in any time (at least a second on any machine), runs
under a time-out of one second, and must say that the time-out stopped it;
the wall clock is only a safety net against a loop that never looks (a run
that a time-out does not stop would also fail the message check). So do the
commands that are not searches but swap trees as one (move counts, collapsing
by swapping), which the time-out abandons. Other commands that are not
searches, where only Ctrl-C stops them, get a SIGINT once the line before
them has been printed.
Usage: long_commands_stop.py QOR DATA_DIR [SECONDS]"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

qor, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
# Seconds a whole run may take (loading, the second of the time-out and the
# wind-down); the sanitizer builds pass more.
bound = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
work = tempfile.mkdtemp()
failures = []

V = 'proc %s/vinther2008.qor;\n' % data
Z = 'proc %s/zanol2014.qor;\n' % data

# name, set-up, the long command (run after "timeout 1;").
SEARCHES = [
    ('mult', V, 'mult 100000;'),
    ('mult with the ratchet', V + 'ratchet: iter 100000;', 'mult=ratchet rep 100000;'),
    ('mult with drifting', V + 'drift: iter 100000;', 'mult=drift rep 100000;'),
    ('mult with node clusters', Z + 'hold 20000;', 'mult=rep 100000 wcluster 5 hold 1;'),
    ('xmult', V, 'xmult=hits 1000000000 replications 1000000000 level 10;'),
    ('xmult consensus', V, 'xmult=consense 1000000000 hits 1000000000;'),
    ('xmult rebuilding', V, 'xmult=hits 1000000000 rebuild 1000000000 drift 0;'),
    ('xmult ratchet', V, 'xmult=hits 1000000000 ratchet 1000000000 drift 0;'),
    ('ratchet', V + 'mult 2;', 'ratchet=iter 100000 numsubs 1000000;'),
    ('ratchet with fusing', V + 'mult 2;', 'ratchet=iter 100000 fusefreq 3x100;'),
    ('traditional ratchet', V + 'mult 2;', 'ratchet=iter 100000 tradrat;'),
    ('drift', V + 'mult 2;', 'drift=iter 100000 numsubs 1000000;'),
    ('random sectors', Z + 'mult 1;',
     'sectsch=rss minsize 5 maxsize 70 starts 1000000000 drift 1000000000;'),
    ('exclusive sectors', Z + 'mult 1;', 'sectsch=xss 32-32+10000-1 starts 1000000000;'),
    ('combined sectors', Z + 'mult 1;', 'sectsch=rss gocomb 10 combstarts 1000000000 minsize 10 maxsize 70;'),
    ('fusing rerootings', V + 'mult 5;', 'tfuse=xroot 1000000000;'),
    ('hybridization', Z + 'hold 10000; mult 5;', 'tfuse=hybridize 1000*9/50 autostop 0;'),
    ('rebuild', V + 'mult 2;', 'rebuild=cycles 1000000000;'),
    ('rebuild hybridizing', V + 'mult 2;', 'rebuild=cycles 1000000000 hybrid 1000000 sample 50;'),
    ('pinon fijo', Z + 'mult 1;', 'pfijo=numsels 99999 chunksize 10 drift 1000000 3 0.1;'),
    ('implicit enumeration', Z, 'ienum;'),
    ('SPR distance', Z + 'rseed 3; randtrees 2;', 'sprdiff 0 1 1000000x1;'),
    ('consensus estimation', V + 'mult 2;', 'qnelsen [mult 100000;];'),
]

# Commands that are not searches but swap like one: the TBR swap of one
# random tree of 3000 taxa takes half a minute or more.
R = 'rseed 1; xread / 100 3000; rseed 2; randtrees 2;\n'
SWAPPING_COMMANDS = [
    ('move counts', R, 'chkmoves;'),
    ('condensing with TBR', R + 'collapse tbr;', 'condense;'),
    ('condensing with SPR', R + 'collapse spr;', 'condense;'),
    ('consensus collapsed with TBR', R + 'collapse tbr; collapse tempcollapse;', 'nelsen;'),
]


def run(script, interrupt_after=None):
    """Output, exit status (None: killed at the bound) and seconds of one run;
    with interrupt_after, a SIGINT is sent once that text has been printed."""
    start = time.monotonic()
    proc = subprocess.Popen([qor], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            cwd=work)
    proc.stdin.write(script.encode())
    proc.stdin.close()
    out = b''
    status = None
    while time.monotonic() - start < bound:
        ready, _, _ = select.select([proc.stdout], [], [], 0.05)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                status = proc.wait()
                break
            out += chunk
            if interrupt_after and interrupt_after.encode() in out:
                proc.send_signal(signal.SIGINT)
                interrupt_after = None
    if status is None:
        proc.kill()
        proc.wait()
    return out.decode(errors='replace'), status, time.monotonic() - start


for name, setup, command in SEARCHES + SWAPPING_COMMANDS:
    out, status, seconds = run(setup + 'timeout 1;\n' + command + '\ntimeout 0;\nquit;\n')
    if 'Sanitizer' in out or 'runtime error:' in out:
        failures.append('%s: the sanitizer reported (%s):\n%s' % (name, command, out[-3000:]))
    elif status is None:
        failures.append('%s: still running after %.0f s (%s)' % (name, bound, command))
    elif 'Interrupting search (time is out!)' not in out:
        tail = '\n    '.join(out.strip().splitlines()[-4:])
        failures.append('%s: not stopped by the time-out (%s), status %s:\n    %s' % (name, command, status, tail))

# One replication of the SPR distance between two random trees of 300 taxa
# takes minutes on its own.
rows = ''.join('t%d %s\n' % (i, format(i * 2654435761 % 32, '05b')) for i in range(300))
out, status, seconds = run('xread 5 300\n' + rows + ';\nrseed 3; randtrees 2;\ntimeout 1;\nsprdiff 0 1 1;\nquit;\n')
if status is None or 'Interrupting search (time is out!)' not in out:
    failures.append('SPR distance of large trees: status %s:\n    %s' % (status, '\n    '.join(out.strip().splitlines()[-4:])))

# Completing a tree of two taxa on 3000 and swapping it with TBR.
state = 1
cells = []
for _ in range(3000 * 20):
    state = (state * 1103515245 + 12345) % 2 ** 32
    cells.append('0123'[(state >> 16) % 4])
rows = ''.join('t%d %s\n' % (i, ''.join(cells[i * 20:i * 20 + 20])) for i in range(3000))
out, status, seconds = run('xread 20 3000\n' + rows + ';\ntread (t0 t1);\ntimeout 1;\nhybrid *0;\nquit;\n')
if status is None or 'Interrupting search (time is out!)' not in out:
    failures.append('completing a tree: status %s:\n    %s' % (status, '\n    '.join(out.strip().splitlines()[-4:])))

# The piece of a hybrid between a comb of 3000 taxa and a tree of two of
# them: no pair of groups qualifies, and the tolerance grows a taxon at a
# time, for minutes.
taxa = 3000
matrix = 'xread 1 %d\n' % taxa + ''.join('t%d %d\n' % (i, i % 2) for i in range(taxa)) + ';\n'
comb = 't0'
for i in range(1, taxa):
    comb = '(%s t%d)' % (comb, i)
script = matrix + 'tread %s * (t1 t2);\nhybrid - 0 1;\nquit;\n' % comb
out, status, seconds = run(script, interrupt_after='2 trees read')
if status is None:
    failures.append('hybrid: still running %.0f s after Ctrl-C' % bound)
elif 'User interrupt...' not in out or status != 130:
    failures.append('hybrid: Ctrl-C gave status %s:\n    %s' % (status, '\n    '.join(out.strip().splitlines()[-4:])))

# Ctrl-C stops collapsing by swapping inside the swap of a tree, not only
# between trees.
out, status, seconds = run(R + 'collapse tbr;\ncondense;\nquit;\n', interrupt_after='Collapsing trees with TBR')
if status is None:
    failures.append('condense with TBR: still running %.0f s after Ctrl-C' % bound)
elif 'User interrupt...' not in out or status != 130 or 'trees condensed' in out:
    failures.append('condense with TBR: Ctrl-C gave status %s:\n    %s' % (status, '\n    '.join(out.strip().splitlines()[-4:])))

for f in failures:
    print('FAIL', f)
sys.exit(1 if failures else 0)
