#!/usr/bin/env python3
"""Fills corpus/NAME/ with small valid (and some refused) inputs taken from
tests/data and the end-to-end cases. Run from any folder; files already in
the corpus stay."""
import hashlib
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
tests = os.path.dirname(here)
cases = os.path.join(tests, 'e2e', 'cases')
files = os.path.join(cases, 'files')
limit = 6000


def put(target, data):
    if isinstance(data, str):
        data = data.encode('latin-1')
    if not data or len(data) > limit:
        return
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def read(path):
    with open(path, 'rb') as f:
        return f.read().decode('latin-1')


def case_texts():
    for name in sorted(os.listdir(cases)):
        if name.endswith('.qor'):
            yield read(os.path.join(cases, name))


def statements(text, keyword):
    # Whole statements "keyword ... ;" that start a command.
    return re.findall(r'(?:^|;|\n)\s*(' + keyword + r'\b[^;]*;)', text)


# Matrix files and landmark blocks.
for name in sorted(os.listdir(files)):
    path = os.path.join(files, name)
    if not os.path.isfile(path):
        continue
    text = read(path)
    if name.endswith('.nex'):
        put('nexus', text)
    elif name.endswith('.ctf'):
        put('compact', open(path, 'rb').read())
    elif name.endswith('.tre'):
        put('tree_files', ('0' if text.lstrip().startswith('tread') else '1') + text)
    elif name.endswith('.qor') and 'xread' in text:
        put('landmarks' if '&[land' in text else 'xread', text)
for name in sorted(os.listdir(os.path.join(tests, 'data'))):
    if name.endswith('.qor'):
        put('xread', read(os.path.join(tests, 'data', name)))
for text in case_texts():
    for s in statements(text, 'xread'):
        if re.match(r'xread\s*[-=*;]', s):
            continue
        put('landmarks' if '&[land' in s else 'xread', s + '\n')
    for s in statements(text, 'tread'):
        put('tread', s[len('tread'):].strip().rstrip(';'))
    for keyword in ('xlinks', 'xgroup'):
        for s in statements(text, keyword):
            if not re.match(r'xlinks\s*=\s*\d', s):
                put('links', s + '\n')

# Command sequences: the commands of the cases, grouped a few to an input,
# each line a keyword's index in the target's list and its options.
source = read(os.path.join(here, 'command_session.h'))
table = source[source.index('command_keywords = {'):source.index('};', source.index('command_keywords = {'))]
keywords = re.findall(r'"([a-z]+)"', table)
sequence = []
for text in case_texts():
    for s in re.findall(r'(?:^|;|\n)\s*([a-z]+)([^;]*);', text):
        word, options = s
        if word in keywords and len(options) < 80:
            sequence.append(bytes([keywords.index(word)]) + options.replace('\n', ' ').strip().encode('latin-1'))
    if len(sequence) >= 4:
        put('commands', b'\n'.join(sequence[:6]))
        sequence = []

# Macro files: the macro cases as they stand (the target turns macros on
# before each), the line that turns them on left out.
for name in sorted(os.listdir(cases)):
    if name.startswith('macro_') and name.endswith('.qor'):
        text = read(os.path.join(cases, name))
        put('macros', re.sub(r'^\s*macro\s*=\s*;\s*', '', text))
