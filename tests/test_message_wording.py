"""Failure messages are kelvo's own sentences: no string literal in src/ reads like the panic or
bounds-check text of another language's runtime. The scan reads every literal, so a message
on a path no test reaches is held to it too."""

import io
import pathlib
import re
import tokenize

import pytest

SRC = pathlib.Path(__file__).resolve().parent.parent / "src"

FOREIGN = [re.compile(p, re.IGNORECASE) for p in (
    r"assertion failed",
    r"index out of bounds",
    r"\bthe len is\b",
    r"\bbut the index is\b",
    r"\.len\(\)",
    r"\bpanicked\b",
    r"explicit panic",
    r"\bunwrap\(\)",
    r"`(?:Option|Result)::",
    r"attempt to \w+ with overflow",
    r"capacity overflow",
    r"entered unreachable code",
    r"not yet implemented",
    r"range (?:start|end) index",
    r"slice index starts at",
)]

_RAW_OPEN = re.compile(r'"([^ ()\\\t\n]{0,16})\(')
_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|['\w.])*")
_IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
_PY_QUOTED = re.compile(r"""[A-Za-z]*("{3}|'{3}|"|')(.*)\1""", re.DOTALL)


def _quoted_end(text, start):
    """The index just past the quote that closes the literal whose opening quote is at `start`."""
    quote, i = text[start], start + 1
    while i < len(text) and text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def cpp_literals(text):
    """The string literals of C++ source text, without their quotes; adjacent literals are
    joined ("a" "b" gives ab), as the compiler joins them."""
    literals, pending, i = [], None, 0

    def add(piece):
        nonlocal pending
        pending = piece if pending is None else pending + piece

    def flush():
        nonlocal pending
        if pending is not None:
            literals.append(pending)
        pending = None

    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
        elif c == '"':
            end = _quoted_end(text, i)
            add(text[i + 1:end - 1])
            i = end
        elif c == "'":
            flush()
            i = _quoted_end(text, i)
        elif match := _NUMBER.match(text, i):  # 1'000 is a number, not a character literal
            flush()
            i = match.end()
        elif match := _IDENTIFIER.match(text, i):
            word, i = match.group(), match.end()
            raw = _RAW_OPEN.match(text, i) if word in ("R", "u8R", "uR", "UR", "LR") else None
            if raw:
                close = ")" + raw.group(1) + '"'
                end = text.find(close, raw.end())
                end = len(text) if end < 0 else end
                add(text[raw.end():end])
                i = end + len(close)
            elif not (word in ("u8", "u", "U", "L") and text.startswith('"', i)):
                flush()
        else:
            flush()
            i += 1
    flush()
    return literals


def python_literals(text):
    """The string literals of Python source text, without prefix and quotes (an f-string's
    fields stay as written); literals that follow one another, across line breaks and
    comments, are joined."""
    literals, pending = [], None
    joining = {tokenize.NL, tokenize.COMMENT}
    pieces = {tokenize.STRING, getattr(tokenize, "FSTRING_MIDDLE", tokenize.STRING)}
    for token in tokenize.generate_tokens(io.StringIO(text).readline):
        if token.type in pieces:
            piece = _PY_QUOTED.fullmatch(token.string)
            piece = piece.group(2) if piece else token.string
            pending = piece if pending is None else pending + piece
        elif token.type not in joining and token.type not in (
                getattr(tokenize, "FSTRING_START", None), getattr(tokenize, "FSTRING_END", None)):
            if pending is not None:
                literals.append(pending)
            pending = None
    if pending is not None:
        literals.append(pending)
    return literals


def literals_of(path):
    text = path.read_text()
    return python_literals(text) if path.suffix in (".py", ".pyi") else cpp_literals(text)


@pytest.mark.parametrize("source, expected", [
    ('fail("leaf " "index");', ["leaf index"]),
    ('// "in a comment"\nfail("kept");', ["kept"]),
    ('/* "in a\nblock" */ x = "kept";', ["kept"]),
    ('s = "mqtt://host"; t = "next";', ["mqtt://host", "next"]),
    ('s = "a \\"quoted\\" word";', ['a \\"quoted\\" word']),
    ("c = '\"'; s = \"after a quote character\";", ["after a quote character"]),
    ("n = 1'000'000; s = \"after a digit separator\";", ["after a digit separator"]),
    ('s = R"x(raw "text")x" "joined";', ['raw "text"joined']),
    ('s = u8"prefixed" L"too";', ["prefixedtoo"]),
    ('f("a", "b");', ["a", "b"]),
])
def test_cpp_scanner_finds_each_literal(source, expected):
    assert cpp_literals(source) == expected


def test_python_scanner_joins_literals_across_lines():
    source = 'raise ValueError("assertion "  # why\n                 f"failed: {x}")\ny = "other"\n'
    assert python_literals(source) == ["assertion failed: {x}", "other"]


def test_failure_messages_use_kelvos_own_wording():
    paths = sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".hpp", ".py", ".pyi"))
    assert len(paths) > 50, "the sources were not found"
    found = [f"{path.relative_to(SRC)}: {literal!r}" for path in paths
             for literal in literals_of(path) if any(p.search(literal) for p in FOREIGN)]
    assert not found, "\n".join(found)
