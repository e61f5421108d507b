#!/usr/bin/env python3
"""The README's first analysis, run as written: every ```qor block of its
section "A first analysis", in order, typed into qor in a copy of examples/.
Usage: readme_first_analysis.py QOR SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.dom.minidom

qor, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
readme = open(os.path.join(source, 'README.md')).read()
section = readme.split('\n## A first analysis\n', 1)[1].split('\n## ', 1)[0]
blocks = re.findall(r'```qor\n(.*?)```', section, re.S)
if len(blocks) < 5:
    sys.exit('FAIL: only %d qor blocks in the README\'s first analysis' % len(blocks))
commands = ''.join(blocks) + 'quit;\n'

work = tempfile.mkdtemp()
for name in os.listdir(os.path.join(source, 'examples')):
    if name.endswith(('.nex', '.fas')):
        shutil.copy(os.path.join(source, 'examples', name), work)
run = subprocess.run([qor], input=commands.encode(), cwd=work, capture_output=True, timeout=600)
out = run.stdout.decode(errors='replace')
failures = []
if run.returncode != 0:
    failures.append('exit status %d' % run.returncode)


def expect(text, what):
    if text not in out:
        failures.append('%s: %r not in the output' % (what, text))


# The counts the README explains, and the best scores of both matrices
# (1254 and 68 steps, as R phangorn finds them).
expect('Matrix (213x74, 16 states)', 'the dimensions')
expect('Best score (TBR): 1254.', 'the shortest trees of zanol2014')
expect('Strict consensus of', 'strict consensus')
expect('Majority rule tree', 'majority consensus')
expect('Copied legends: "Bremer supports', 'Bremer supports')
expect('Jacknifing', 'jackknife')
for name in ('bremer.nwk', 'jackknife.nwk'):
    expect('Saved tagged tree (Newick format) to file %s' % name, name)
expect('Saved trees (Newick format) to file trees.nwk', 'trees.nwk')
expect('Saved tagged tree (SVG picture) to file jackknife.svg', 'jackknife.svg')
expect('Best score: 68.', 'the shortest trees of woodmouse')
for message in ('No command!', 'Expecting', 'Must read data'):
    if message in out:
        failures.append('an error in the walk-through: %r' % message)

# The Newick files, read back whole: one tree of the 74 taxa with a support
# at every inner node but the root, and the shortest trees, as many as found.
taxa = set(re.findall(r'^(\S+) ', open(os.path.join(work, 'zanol2014.nex')).read().split('matrix\n', 1)[1], re.M))


def leaves_and_labels(newick):
    leaves = re.findall(r'[(,]\s*([A-Za-z][^\s,():;]*)', newick)
    labels = re.findall(r'\)\s*([^\s,():;]*)', newick)
    return leaves, labels


for name in ('bremer.nwk', 'jackknife.nwk'):
    path = os.path.join(work, name)
    text = open(path).read() if os.path.exists(path) else ''
    trees = [t for t in text.split(';') if t.strip()]
    if len(trees) != 1:
        failures.append('%s holds %d trees' % (name, len(trees)))
        continue
    leaves, labels = leaves_and_labels(trees[0])
    if sorted(leaves) != sorted(taxa):
        failures.append('%s: its leaves are not the 74 taxa' % name)
    # A Bremer support beyond the suboptimal searched reads "3?".
    if not labels[:-1] or not all(re.fullmatch(r'-?\d+\??', label) for label in labels[:-1]):
        failures.append('%s: inner nodes without numeric supports: %s' % (name, labels[:10]))
found = re.search(r'Best score \(TBR\): 1254\.  (\d+) trees found', out)
trees_text = open(os.path.join(work, 'trees.nwk')).read() if os.path.exists(os.path.join(work, 'trees.nwk')) else ''
if not found or trees_text.count(';') != int(found.group(1)):
    failures.append('trees.nwk does not hold the trees found')

# The numbers the README gives for the search: the trees found, and the
# groups of their strict consensus, worked out here from trees.nwk (R
# phangorn scores all 2052 trees 1254 and finds the same 30 groups).
stated_trees = re.search(r'"Best score \(TBR\): 1254\.  (\d+) trees found"', section)
stated_groups = re.search(r'the\s+same\s+strict\s+consensus,\s+of\s+(\d+)\s+groups', section)
if not stated_trees or not stated_groups:
    failures.append('the README no longer says how many trees and consensus groups the search gives')
else:
    if not found or found.group(1) != stated_trees.group(1):
        failures.append('the search found %s trees, the README says %s' % (found.group(1) if found else 'no',
                                                                           stated_trees.group(1)))
    if 'Target score 1254 hit' not in out:
        failures.append('xmult did not say how often it hit the best score')


    def clades(newick):
        groups, open_ = set(), [[]]
        for token in re.findall(r"\(|\)|,|[^(),;\s]+", newick):
            if token == '(':
                open_.append([])
            elif token == ')':
                members = open_.pop()
                groups.add(frozenset(members))
                open_[-1].extend(members)
            elif token != ',':
                open_[-1].append(token)
        return groups


    trees = [t for t in trees_text.split(';') if t.strip()]
    strict = set.intersection(*(clades(t) for t in trees)) if trees else set()
    groups = len([g for g in strict if len(g) < len(taxa)])
    if groups != int(stated_groups.group(1)):
        failures.append('the strict consensus of trees.nwk has %d groups, the README says %s' %
                        (groups, stated_groups.group(1)))
if 'GC values, 100 replicates' not in out:
    failures.append('the jackknife labels are not the GC values the README explains')

svg = os.path.join(work, 'jackknife.svg')
try:
    picture = xml.dom.minidom.parse(svg)
    if picture.documentElement.tagName != 'svg':
        failures.append('jackknife.svg is not an SVG picture')
except Exception as error:  # a missing or malformed file
    failures.append('jackknife.svg: %s' % error)

for failure in failures:
    print('FAIL: ' + failure)
if failures:
    print(out[-3000:])
    sys.exit(1)
print('ok: the README\'s first analysis runs as written (%d commands)' % commands.count(';'))
