#!/usr/bin/env python3
"""Checks that the German translation covers every text the program shows.

Collects the English texts handed to the translator in the sources (below src/): the string
literals given to a call of Tr, tr, Translate or translate (adjacent literals joined, each branch of
a ?: counted), the literals after a first argument named translate (helpers such as
Caption(translate, "Yes")), and every literal of a table whose declaration follows a comment that
says it goes "through the translator". Fails, listing them, when the translation file lacks one;
lists (without failing) the English lines of the file that no source literal holds.

    scripts/check-translations.py [repository] [translation file]
"""
import re
import sys
from pathlib import Path

CALLS = {"Tr", "tr", "Translate", "translate"}
TABLE_MARK = "through the translator"


def strip_comments(text):
    """The source with comments blanked (line breaks kept); the table marks are returned apart."""
    out, marks, i, line = [], {}, 0, 1
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            comment = text[i:end]
            if TABLE_MARK in comment.lower():
                chosen = re.search(r"fields? ([\d, ]+)", comment)
                marks[line] = {int(n) for n in re.findall(r"\d+", chosen.group(1))} if chosen else None
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            line += text.count("\n", i, end)
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == '"' or c == "'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            if c == "\n":
                line += 1
            out.append(c)
            i += 1
    return "".join(out), marks


def unescape(body):
    return body.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode("utf-8")


def literals_at_depth0(code):
    """Literal texts of an argument outside nested brackets; adjacent literals joined."""
    found, depth, i, current, joinable = [], 0, 0, None, False
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == '"':
            j = i + 1
            while code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            if depth == 0:
                text = unescape(code[i + 1:j])
                if current is not None and joinable:
                    current += text
                else:
                    if current is not None:
                        found.append(current)
                    current = text
                joinable = True
            i = j + 1
            continue
        if c == "'":
            j = i + 1
            while code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            joinable = False
            continue
        if not c.isspace():
            joinable = False
        i += 1
    if current is not None:
        found.append(current)
    return found


def call_arguments(code, start):
    """The top-level arguments of the call whose "(" is at start."""
    args, depth, i, begin = [], 0, start, start + 1
    while i < len(code):
        c = code[i]
        if c in "\"'":
            j = i + 1
            while j < len(code) and code[j] != c:
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(code[begin:i])
                return args
        elif c == "," and depth == 1:
            args.append(code[begin:i])
            begin = i + 1
        i += 1
    return args


def marked_table(lines, mark, fields):
    """The literals of the declaration after a marked comment (on line mark, counted from 1): from
    the next line until its brackets close again. With fields, only the literals at those places
    (counted from 1) inside each innermost {...}."""
    found, depth, opened, groups, joinable = [], 0, False, [[]], False
    for line in lines[mark:mark + 300]:
        i = 0
        while i < len(line):
            c = line[i]
            if c == '"':
                j = i + 1
                while line[j] != '"':
                    j += 2 if line[j] == "\\" else 1
                text = unescape(line[i + 1:j])
                if joinable:  # adjacent literals are one text
                    groups[-1][-1] += text
                    if fields is None:
                        found[-1] += text
                else:
                    groups[-1].append(text)
                    if fields is None:
                        found.append(text)
                joinable = True
                i = j + 1
                continue
            if not c.isspace():
                joinable = False
            if c in "([{":
                depth += 1
                opened = True
                if c == "{":
                    groups.append([])
            elif c in ")]}":
                depth -= 1
                if c == "}" and len(groups) > 1:
                    group = groups.pop()
                    if fields is not None:
                        found += [group[n - 1] for n in sorted(fields) if n <= len(group)]
            elif c == ";" and depth == 0:
                return found
            i += 1
        if depth < 0 or (opened and depth == 0):
            break
    return found


def collect(source_root):
    texts = {}
    all_literals = set()
    for path in sorted(source_root.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        code, marks = strip_comments(path.read_text(encoding="utf-8"))
        where = str(path.relative_to(source_root.parent))
        # Adjacent literals are one text.
        for run in re.finditer(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*', code):
            parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', run.group(0))
            all_literals.add("".join(unescape(part) for part in parts))
        for call in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", code):
            args = call_arguments(code, call.end() - 1)
            if call.group(1) in CALLS:
                chosen = args[:1] if len(args) == 1 else args
            elif args and args[0].strip() in ("translate", "translate_"):
                chosen = args[1:]
            else:
                continue
            for arg in chosen:
                for text in literals_at_depth0(arg):
                    texts.setdefault(text, where)
        lines = code.split("\n")
        for mark, fields in marks.items():
            for text in marked_table(lines, mark, fields):
                texts.setdefault(text, where)
    texts = {text: where for text, where in texts.items() if text.strip() and re.search("[A-Za-z]", text)}
    return texts, all_literals


def english_lines(translation_file):
    lines = translation_file.read_text(encoding="utf-8").replace("\r\n", "\n").replace("\r", "\n").split("\n")
    markers = [i for i, line in enumerate(lines) if line.lower() == "# file info end"]
    body = lines[markers[-1] + 1:] if markers else lines
    return body[0::2], body


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    translation = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "data" / "Translations" / "de.vmt"
    texts, literals = collect(root / "src")
    english, body = english_lines(translation)
    # The lookup takes the line after the first equal line, without regard to case.
    known = set()
    lowered = [line.lower() for line in body]
    for index, line in enumerate(lowered[:-1]):
        if body[index + 1].strip():
            known.add(line)
    missing = sorted((text, where) for text, where in texts.items() if text.lower() not in known)
    unused = sorted(line for line in set(english) if line and line not in literals
                    and not any(line in literal for literal in literals))
    for line in unused:
        print(f"note: {translation.name} holds a text no source uses: {line!r}")
    for text, where in missing:
        print(f"missing in {translation.name}: {text!r} ({where})")
    if missing:
        print(f"{len(missing)} text(s) lack a translation")
        return 1
    print(f"{len(texts)} texts, all translated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
