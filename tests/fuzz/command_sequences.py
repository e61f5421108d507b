#!/usr/bin/env python3
"""Random command sequences on qor's standard input.

Each sequence reads one of seven small data sets (discrete, additive, DNA,
vinther2008, landmarks, links, complexes) and runs 5 to 30 commands drawn
from the program's own command table and the options each command's "help"
lists, with numbers at the ends of their ranges and beyond, odd words and
file names in its folder (a missing folder, a name with a blank). Every
sequence runs in a folder of its own under a time-out; past it the program
gets a Ctrl-C a second, which must end each command it is in.

A sequence fails on a crash (a signal), a sanitizer report, a program
that Ctrl-C does not stop, or a fault report of the program's own
("Internal error", "OOpps"). Each failing sequence is left in a folder of
its own under --out (input.qor, the data set beside it, the output), so
that it replays with:  cd FOLDER && QOR < input.qor

Sequence N of seed S is the same on every run, whatever --jobs is.

Seeds (--seeds FILE...) are whole inputs of their own; their lines starting
with "##" are directions to this driver and are not sent:
    ## data NAME      copy data/NAME.qor (or tests/data/NAME.qor) as data.qor
    ## expect TEXT    the output must hold TEXT
    ## absent TEXT    the output must not hold TEXT
    ## file NAME      make an empty file NAME in the folder first
    ## write NAME TEXT   make file NAME holding the line TEXT
    ## unchanged NAME  file NAME must hold after the run what it held before
    ## fsize BYTES     files written can grow to BYTES at most (writes past
                       it fail, as on a full disk)

Usage: command_sequences.py QOR [--count N] [--seed S] [--jobs J]
       [--timeout SECONDS] [--out DIR] [--seeds FILE ...] [--first N]
Exit status 0 when nothing failed, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_DIRS = [os.path.join(HERE, 'sequences', 'data'), os.path.join(HERE, '..', 'data')]
DATA_SETS = ['discrete', 'additive', 'dna', 'vinther2008', 'landmarks', 'links', 'complexes']

# Commands never drawn: those that end the session (the rest of the
# sequence would not run), those that would reach outside the folder, and
# "break", whose "break -" turns off Ctrl-C and the time-out on purpose (a
# long command after it would look like one that Ctrl-C cannot stop).
LEFT_OUT = {'quit', 'zzz', 'exit', 'rdir', 'cdir', 'break'}
# Commands drawn less often: they throw the data away or only wait.
RARELY = {'xwipe', 'mxram', 'xread', 'pause', 'beep', 'cls', 'help', 'echo', 'silent', 'screen', 'window', 'view'}

NUMBERS = ['-1', '0', '1', '2', '3', '5', '7', '10', '100', '2147483647', '2147483648',
           '1e308', '-2147483648', '0.5', '4294967296', '99999999999999999999', '1.5', '00', '-0']
SMALL = ['0', '1', '2', '3', '4', '5', '6', '9', '0.2', '1.5', '20']
ODD_WORDS = ['x', 'zz', '?', "'", '"', '(', ')', '{', '}', '[', ']', '@', '%1', '%', '\u00e9t\u00e9', '*', '=', '/',
             ':', '-', '+', '&', '!', '|', '<', '>', '^', '.', '..', '...', '0.', ',', '#', '~', '$x', 'a' * 300,
             'nan', 'inf', '-inf', '0x10', '1,2', '1-', '-5-', '3.', '.5']
FILE_NAMES = ['out.tre', 'data.qor', 'old.tre', '"sub dir/trees.tre"', 'sub\\ dir/t.tre', 'missing/x.tre',
              'missing/', 'sub dir', '"my file.tre"', 'my file.tre', 'out.svg', 'out.ctf', 'out.nex', 'out.fas',
              'out.tps', '.', '']
SEPARATORS = ['', '', '', '=', ':', '*', '/', '[', ']', '+', '-', '&', '!', '<', '>', '|', '^', '~', '(', ')']
FAULT_TEXTS = ['Internal error', 'OOpps']
SANITIZER_TEXTS = ['ERROR: AddressSanitizer', 'runtime error:', 'ERROR: LeakSanitizer',
                   'SUMMARY: UndefinedBehaviorSanitizer', 'AddressSanitizer:DEADLYSIGNAL', 'ERROR: ThreadSanitizer']


# Commands whose help says that "NAME=options;" runs them and "NAME:options;"
# only sets them.
settable = set()


def command_table(qor):
    """{command: [option templates]}, from "help;" and "help COMMAND;"."""
    listing = subprocess.run([qor], input=b'help;\nquit;\n', capture_output=True, timeout=120).stdout.decode(
        'utf-8', 'replace')
    names = []
    at = listing.find('COMMANDS:')
    for line in listing[at:].splitlines()[1:]:
        words = line.split()
        if not words or not all(re.fullmatch(r'[a-z]+', w) for w in words):
            break
        names += words
    asked = ''.join('help %s;\n' % n for n in names) + 'quit;\n'
    helps = subprocess.run([qor], input=asked.encode(), capture_output=True, timeout=300).stdout.decode(
        'utf-8', 'replace')
    table = {}
    current = None
    for line in helps.splitlines():
        if re.fullmatch(r'[A-Z]+', line.strip()) and line.strip().lower() in names:
            current = line.strip().lower()
            table[current] = []
            continue
        if current is None or not line.startswith('    '):
            continue
        # An option line starts with its option, then its arguments in
        # capitals; the description follows after two or more blanks (the
        # lines that go on with a description have no such gap).
        pieces = re.split(r'\s{2,}', line.strip())
        head = pieces[0]
        if len(pieces) < 2 or not head or len(head) > 40:
            if 'options;" or "' in line:
                settable.add(current)
            continue
        parts = head.split()
        if parts[0].startswith('[no]'):
            table[current].append([parts[0][4:]] + parts[1:])
            table[current].append(['no' + parts[0][4:]])
        else:
            table[current].append(parts)
    settable.update(n for n in names if 'options;" or "%s=' % n in helps)
    return {n: table.get(n, []) for n in names if n not in LEFT_OUT}


def taxon_count(name):
    return {'discrete': 7, 'additive': 10, 'dna': 6, 'vinther2008': 23, 'landmarks': 10, 'links': 6,
            'complexes': 6}[name]


def random_tree(rng, taxa):
    """A random tree of taxon numbers, polytomies now and then, taxa left out
    or repeated rarely."""
    nodes = [str(t) for t in range(taxa)]
    if rng.random() < 0.1 and taxa > 3:
        nodes.pop(rng.randrange(len(nodes)))
    if rng.random() < 0.05:
        nodes.append(rng.choice(nodes))
    rng.shuffle(nodes)
    while len(nodes) > 2:
        k = 3 if rng.random() < 0.15 and len(nodes) > 3 else 2
        picked = [nodes.pop(rng.randrange(len(nodes))) for _ in range(k)]
        nodes.append('(' + ' '.join(picked) + ')')
    return '(' + ' '.join(nodes) + ')'


def a_list(rng, taxa):
    """A list of taxa, characters or trees as the commands read them."""
    kind = rng.random()
    if kind < 0.3:
        return rng.choice(SMALL)
    if kind < 0.5:
        return '%d.%d' % (rng.randrange(taxa), rng.randrange(taxa + 2))
    if kind < 0.6:
        return '.'
    if kind < 0.75:
        return ' '.join(rng.choice(SMALL) for _ in range(rng.randrange(1, 4)))
    if kind < 0.85:
        return '{%s}' % rng.choice(SMALL)
    return rng.choice(NUMBERS)


def value_for(rng, placeholder, taxa, edges):
    """A value for an argument named in capitals in the help (N, T, L, XXX)."""
    if placeholder.lower() in ('xxx', 'xxxx', 'file', 'filename') or 'XX' in placeholder:
        return rng.choice(FILE_NAMES)
    if placeholder in ('T', 'L', 'C', 'S'):
        return a_list(rng, taxa) if not edges else rng.choice(NUMBERS)
    return rng.choice(NUMBERS) if edges else rng.choice(SMALL)


def fill(rng, template, taxa, edges, odd):
    """An option template with its capitals replaced by values."""
    out = []
    for part in template:
        if rng.random() < odd:
            out.append(rng.choice(ODD_WORDS + NUMBERS))
            continue
        # Capitals (N, T, M1-M2, XXX) inside a word are arguments, and so is
        # "xxx", a file name.
        part = re.sub(r'x{3,4}', lambda m: rng.choice(FILE_NAMES), part)
        out.append(re.sub(r'[A-Z][A-Z0-9]*', lambda m: value_for(rng, m.group(0), taxa, edges), part))
    return ' '.join(out)


def random_command(rng, table, names, taxa, depth=0):
    """Most commands are as the help gives them, with small values; some have
    values at the ends of ranges and beyond; a few are noise."""
    name = rng.choice(names)
    while name in RARELY and rng.random() < 0.8:
        name = rng.choice(names)
    kind = rng.random()
    edges, odd = kind >= 0.55, (0.0 if kind < 0.85 else 0.25)
    word = name if odd == 0 or rng.random() < 0.8 else name[:max(2, rng.randrange(2, len(name) + 1))]
    options = table[name]
    pieces = [word]
    # An option of one character (=, :, *, /, [) goes right after the word.
    if name in settable and rng.random() < 0.7:
        pieces = [word + rng.choice('==:')]
    elif rng.random() < (0.1 if odd == 0 else 0.4):
        pieces = [word + rng.choice(SEPARATORS)]
    for _ in range(rng.choice([0, 1, 1, 2, 2, 3])):
        if options and rng.random() < 0.85:
            pieces.append(fill(rng, rng.choice(options), taxa, edges, odd))
        elif rng.random() < 0.3:
            pieces.append(random_tree(rng, taxa))
        elif rng.random() < 0.5 or odd == 0:
            pieces.append(a_list(rng, taxa))
        else:
            pieces.append(rng.choice(ODD_WORDS + NUMBERS + FILE_NAMES))
    if name in ('tread', 'force', 'constrain') and rng.random() < 0.7:
        pieces.append(' * '.join(random_tree(rng, taxa) for _ in range(rng.randrange(1, 4))))
    text = ' '.join(p for p in pieces if p).replace(';', ',')
    # Resampling runs the search commands given in brackets, nested.
    if name == 'resample' and rng.random() < 0.5 and depth == 0:
        inner = [random_command(rng, table, names, taxa, depth + 1) for _ in range(rng.randrange(1, 3))]
        text += ' [' + ' '.join(inner) + ']'
    return text + ';'


def trees_first(rng, taxa):
    """Most sequences start with trees to work on."""
    kind = rng.random()
    if kind < 0.4:
        return ['mult %d;' % rng.choice([1, 2, 3])]
    if kind < 0.7:
        return ['tread %s;' % ' * '.join(random_tree(rng, taxa) for _ in range(rng.randrange(1, 5)))]
    if kind < 0.9:
        return ['hold 100;', 'randtrees %d;' % rng.choice([1, 3, 10])]
    return []


def make_sequence(table, seed, number):
    """The data set's name and the text of sequence NUMBER of SEED."""
    rng = random.Random('%d:%d' % (seed, number))
    names = sorted(table)
    data = rng.choice(DATA_SETS)
    taxa = taxon_count(data)
    lines = ['timeout 0:0:3;'] if rng.random() < 0.8 else []
    lines.append('proc data.qor;')
    lines += trees_first(rng, taxa)
    if rng.random() < 0.15:
        lines.append('macro=;')
    for _ in range(rng.randint(5, 30)):
        lines.append(random_command(rng, table, names, taxa))
    return data, '\n'.join(lines) + '\nquit;\n'


def data_file(name):
    for folder in DATA_DIRS:
        path = os.path.join(folder, name + '.qor')
        if os.path.exists(path):
            return path
    raise SystemExit('no data set %s' % name)


def prepare_folder(folder, data, files=()):
    if data:
        shutil.copy(data_file(data), os.path.join(folder, 'data.qor'))
    os.makedirs(os.path.join(folder, 'sub dir'))
    with open(os.path.join(folder, 'old.tre'), 'w') as f:
        f.write('tread (0 (1 (2 3)));\nproc/;\n')
    for name, content in files:
        with open(os.path.join(folder, name), 'w') as f:
            f.write(content)


def contents(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return None


def limit_file_size(size):
    """A limit on the size of the files written: a write past it fails (its
    signal ignored, as a full disk would make it fail)."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return limit


def run_qor(qor, folder, text, limit, fsize=None):
    """(output, return code, whether Ctrl-C failed to end it)."""
    env = dict(os.environ)
    env['ASAN_OPTIONS'] = ('detect_leaks=0:allocator_may_return_null=1:hard_rss_limit_mb=3000:'
                           'handle_abort=1:abort_on_error=0')
    env['UBSAN_OPTIONS'] = 'print_stacktrace=1:halt_on_error=1'
    out_path = os.path.join(folder, 'qor-output.txt')
    with open(out_path, 'wb') as out:
        proc = subprocess.Popen([qor], stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, cwd=folder,
                                env=env, start_new_session=True,
                                preexec_fn=limit_file_size(fsize) if fsize else None)
        try:
            proc.stdin.write(text.encode('utf-8'))
            proc.stdin.close()
        except BrokenPipeError:
            pass
        stuck = False
        try:
            proc.wait(limit)
        except subprocess.TimeoutExpired:
            # Past the time-out: a Ctrl-C a second ends the command running
            # and lets the next start; as many as there are commands, and
            # a few more, must end the run.
            for _ in range(text.count(';') + 3):
                proc.send_signal(signal.SIGINT)
                try:
                    proc.wait(1.5)
                    break
                except subprocess.TimeoutExpired:
                    pass
            if proc.poll() is None:
                stuck = True
                proc.kill()
                proc.wait()
    with open(out_path, 'rb') as f:
        output = f.read().decode('utf-8', 'replace')
    return output, proc.returncode, stuck


def directions(text):
    """The seed's data set, its directions and the text sent."""
    data, sent = None, []
    rules = {'expect': [], 'absent': [], 'files': [], 'unchanged': [], 'fsize': None}
    for line in text.splitlines():
        if line.startswith('## data '):
            data = line[8:].strip()
        elif line.startswith('## expect '):
            rules['expect'].append(line[10:])
        elif line.startswith('## absent '):
            rules['absent'].append(line[10:])
        elif line.startswith('## file '):
            rules['files'].append((line[8:].strip(), ''))
        elif line.startswith('## write '):
            name, _, content = line[9:].partition(' ')
            rules['files'].append((name, content + '\n'))
        elif line.startswith('## unchanged '):
            rules['unchanged'].append(line[13:].strip())
        elif line.startswith('## fsize '):
            rules['fsize'] = int(line[9:])
        elif not line.startswith('##'):
            sent.append(line)
    return data, rules, '\n'.join(sent) + '\n'


NO_RULES = {'expect': [], 'absent': [], 'files': [], 'unchanged': [], 'fsize': None}


def faults_in(output, rc, stuck, text, rules, changed):
    found = []
    if stuck:
        found.append('still running after a Ctrl-C a second for each command')
    elif rc is not None and rc < 0 and rc != -signal.SIGINT:
        found.append('ended by signal %d' % -rc)
    for t in SANITIZER_TEXTS:
        if t in output:
            found.append('sanitizer report (%s)' % t)
            break
    for t in FAULT_TEXTS:
        if t in output and t not in text:
            found.append('fault report (%s)' % t)
    for t in rules['expect']:
        if t not in output:
            found.append('missing %r' % t)
    for t in rules['absent']:
        if t in output:
            found.append('printed %r' % t)
    for name in changed:
        found.append('%s changed' % name)
    return found


def run_one(qor, label, data, text, limit, out_dir, rules):
    folder = tempfile.mkdtemp(prefix='qor-seq-')
    try:
        prepare_folder(folder, data, rules['files'])
        before = {name: contents(os.path.join(folder, name)) for name in rules['unchanged']}
        started = time.monotonic()
        output, rc, stuck = run_qor(qor, folder, text, limit, rules['fsize'])
        took = time.monotonic() - started
        changed = [name for name in before if contents(os.path.join(folder, name)) != before[name]]
        found = faults_in(output, rc, stuck, text, rules, changed)
        if found:
            kept = os.path.join(out_dir, label)
            shutil.rmtree(kept, ignore_errors=True)
            os.makedirs(kept)
            with open(os.path.join(kept, 'input.qor'), 'w') as f:
                f.write(text)
            if data:
                shutil.copy(data_file(data), os.path.join(kept, 'data.qor'))
            with open(os.path.join(kept, 'output.txt'), 'w') as f:
                f.write(output)
            with open(os.path.join(kept, 'faults.txt'), 'w') as f:
                f.write('\n'.join(found) + '\n')
        return label, found, took
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('qor')
    parser.add_argument('--count', type=int, default=200, help='random sequences to run')
    parser.add_argument('--first', type=int, default=0, help='number of the first sequence')
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--jobs', type=int, default=max(1, (os.cpu_count() or 2) - 1))
    parser.add_argument('--timeout', type=float, default=20.0, help='seconds before the Ctrl-Cs')
    parser.add_argument('--out', default='fuzz-sequences', help='folder for the failing sequences')
    parser.add_argument('--seeds', nargs='*', default=[], help='seed files to run instead of random sequences')
    parser.add_argument('--print', type=int, dest='show', default=None, help='print sequence N and stop')
    args = parser.parse_args()
    qor = os.path.abspath(args.qor)
    out_dir = os.path.abspath(args.out)

    jobs = []
    if args.seeds:
        for path in args.seeds:
            with open(path, encoding='utf-8') as f:
                data, rules, text = directions(f.read())
            label = 'seed-' + os.path.splitext(os.path.basename(path))[0]
            jobs.append((label, data, text, rules))
    else:
        table = command_table(qor)
        if len(table) < 50:
            raise SystemExit('could not read the command table from %s (%d commands)' % (qor, len(table)))
        if args.show is not None:
            data, text = make_sequence(table, args.seed, args.show)
            print('## data ' + data)
            print(text, end='')
            return 0
        for n in range(args.first, args.first + args.count):
            data, text = make_sequence(table, args.seed, n)
            jobs.append(('seq-%d-%d' % (args.seed, n), data, text, NO_RULES))

    failed = []
    slowest = 0.0
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, qor, label, data, text, args.timeout, out_dir, rules)
                   for label, data, text, rules in jobs]
        for future in concurrent.futures.as_completed(futures):
            label, found, took = future.result()
            slowest = max(slowest, took)
            if found:
                failed.append(label)
                print('FAIL %s: %s (in %s)' % (label, '; '.join(found), os.path.join(out_dir, label)), flush=True)
    print('%d sequences run in %.0f s (slowest %.1f s), %d failed' %
          (len(jobs), time.monotonic() - started, slowest, len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
