#!/usr/bin/env python3
"""Prints the command texts that fuzz_commands runs for an input file."""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
source = open(os.path.join(here, 'command_session.h')).read()
start = source.index('command_keywords = {')
keywords = re.findall(r'"([a-z]+)"', source[start:source.index('};', start)])
data = open(sys.argv[1], 'rb').read()
at = count = 0
while at < len(data) and count < 10:
    word = keywords[data[at] % len(keywords)]
    at += 1
    end = data.find(b'\n', at)
    end = len(data) if end < 0 else end
    options = bytes(b for b in data[at:end] if b not in (0, 59))[:80]
    at = end + 1
    print(word, options.decode('latin-1').encode('unicode_escape').decode() + ';')
    count += 1
