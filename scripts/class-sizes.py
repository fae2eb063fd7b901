#!/usr/bin/env python3
"""Lines of function bodies of one C++ class across its files.

    scripts/class-sizes.py ChatStore [files...]

Without files, every .h/.cpp under src/ that defines a member of the class is read. Counts the lines
from each body's opening brace to its closing brace, both included: the bodies written in the class
(in its header) and the `Class::member(...) {...}` definitions outside it; members of nested types
are not the class's own. Prints one line per file and the total.
"""
import os
import pathlib
import re
import sys


def blank_out(text):
    """Comments, string and character literals become spaces; line breaks stay."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)
    return pattern.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def matching(text, start, opening, closing):
    """Index of the bracket closing the one at `start`."""
    depth = 0
    for index in range(start, len(text)):
        if text[index] == opening:
            depth += 1
        elif text[index] == closing:
            depth -= 1
            if depth == 0:
                return index
    raise ValueError('unbalanced ' + opening)


QUALIFIERS = {'const', 'override', 'final', 'noexcept', 'volatile', 'mutable', '&', '&&'}


def body_start(text, index):
    """From just after a parameter list: the index of the body's brace, or None when the list is not
    a definition's (a declaration, a call, a macro)."""
    token = re.compile(r'\s*(\w+|&&|&|->|::|\S)')
    while True:
        found = token.match(text, index)
        if not found:
            return None
        word, index = found.group(1), found.end()
        if word == '{':
            return found.start(1)
        if word in QUALIFIERS:
            continue
        if word == '(':  # noexcept(...)
            index = matching(text, found.start(1), '(', ')') + 1
        elif word == '->':  # a trailing return type runs to the body
            brace = re.compile(r'[^;{]*').match(text, index).end()
            return brace if text[brace:brace + 1] == '{' else None
        elif word == ':':
            return initialisers(text, index)
        else:
            return None


def initialisers(text, index):
    """A constructor's initialisers, name(...) or name{...} separated by commas; then its body."""
    while True:
        found = re.compile(r'\s*[\w:<>]+\s*([({])').match(text, index)
        if not found:
            return None
        bracket = found.start(1)
        index = matching(text, bracket, text[bracket], ')' if text[bracket] == '(' else '}') + 1
        after = re.compile(r'\s*([,{])').match(text, index)
        if not after:
            return None
        if after.group(1) == '{':
            return after.start(1)
        index = after.end()


def lines_between(text, open_index, close_index):
    return text.count('\n', open_index, close_index) + 1


def outside_bodies(text, name):
    total = 0
    for found in re.finditer(r'(?<![\w:])' + name + r'::(~?\w+|operator\s*[^\s(]+)\s*\(', text):
        close = matching(text, found.end() - 1, '(', ')')
        brace = body_start(text, close + 1)
        if brace is not None:
            total += lines_between(text, brace, matching(text, brace, '{', '}'))
    return total


def inside_bodies(text, name):
    total = 0
    for found in re.finditer(r'\b(?:class|struct)\s+' + name + r'\b[^;{]*\{', text):
        start = found.end() - 1
        end = matching(text, start, '{', '}')
        index = start + 1
        while index < end:
            char = text[index]
            if char == '(':
                close = matching(text, index, '(', ')')
                brace = body_start(text, close + 1)
                if brace is not None and brace < end:
                    last = matching(text, brace, '{', '}')
                    total += lines_between(text, brace, last)
                    index = last
                else:
                    index = close
            elif char == '{':
                # A nested type or a member's initialiser: not the class's own function.
                index = matching(text, index, '{', '}')
            index += 1
    return total


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    name = sys.argv[1]
    paths = [pathlib.Path(p) for p in sys.argv[2:]]
    if not paths:
        root = pathlib.Path(__file__).resolve().parent.parent / 'src'
        paths = sorted(p for p in root.rglob('*') if p.suffix in ('.h', '.cpp') and
                       (p.stem == name or re.search(r'(?<![\w:])' + name + r'::~?\w+\s*\(', p.read_text())))
    grand = 0
    for path in paths:
        text = blank_out(path.read_text())
        count = inside_bodies(text, name) + outside_bodies(text, name)
        if count:
            print(f'{count:6} {os.path.relpath(path)}')
        grand += count
    print(f'{grand:6} {name}')


if __name__ == '__main__':
    main()
