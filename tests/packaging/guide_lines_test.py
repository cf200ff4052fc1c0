#!/usr/bin/env python3
"""The user guide and the plugin's log lines agree both ways.

Every log line the plugin's code can print (the format texts of PINWATCH_LOG,
PINWATCH_POLL_LOG and the helpers that pass a format on) has its fixed words in
the first column of the guide's "By log line" table, so that a user finds what
it means; and every plugin line the guide quotes ("<Pinwatch.dll> ...", and the
indented "Settings: ..." examples) is one the code prints.

Usage: guide_lines_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
guide = (source / "packaging" / "README.txt").read_text(encoding="utf-8").splitlines()
failures = []

# ---- the code's formats --------------------------------------------------------------
# A call that takes a log format: its first argument, adjacent literals joined.
call = re.compile(r'\b(?:PINWATCH_LOG|PINWATCH_POLL_LOG|LogBound|LogSilence)\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
# A log line built into a buffer of its own (the inert module's, which needs no log
# prefix object): FormatText's third argument, when it starts with the prefix (%s).
formatted = re.compile(r'\bFormatText\([^,;]+,[^,;]+,\s*((?:"%s(?:[^"\\]|\\.)*"\s*)(?:"(?:[^"\\]|\\.)*"\s*)*)')
literal = re.compile(r'"((?:[^"\\]|\\.)*)"')
conversion = re.compile(r'%[-+ 0-9.]*[a-z]')
# The settings code also keeps its formats in constants and tables: every text of
# src/ that begins as a settings line does.
settings_text = re.compile(r'((?:"(?:Settings: |Failed to )(?:[^"\\]|\\.)*"\s*)(?:"(?:[^"\\]|\\.)*"\s*)*)')
formats = []
for path in sorted((source / "src").rglob("*.cpp")):
    text = path.read_text(encoding="utf-8")
    bodies = [m.group(1) for m in call.finditer(text)] + [m.group(1) for m in settings_text.finditer(text)]
    bodies += [m.group(1) for m in formatted.finditer(text)]
    for chain in bodies:
        body = "".join(literal.findall(chain))
        body = body.encode().decode("unicode_escape")
        if "%" in body and body.strip(" %s:\n") == "":
            continue  # a format passed on whole ("%s: %s"), not a line of its own
        if (path.relative_to(source), body) not in formats:
            formats.append((path.relative_to(source), body))
# The rules of the settings entries log through one format; their reasons are words
# of the "<why>" in the guide's row.
formats.append((pathlib.Path("src/settings/settings_entries.cpp"),
                'Settings: %s "%s" %s, using %s'))


def as_pattern(fmt):
    pieces = conversion.split(fmt.rstrip("\n"))
    return re.compile(".+?".join(re.escape(p) for p in pieces) + r"\n*$")


# ---- the guide's table ---------------------------------------------------------------
def section(title):
    start = next(i for i, line in enumerate(guide) if line.startswith(title))
    rows = []
    for line in guide[start + 1:]:
        if line and not line.startswith(" "):
            break  # the next paragraph or section
        rows.append(line)
    return rows


table = section("By log line")
first_column = " ".join(line[2:38].strip() for line in table if line[2:38].strip())
first_column = re.sub(r"\s+", " ", first_column)

for path, fmt in formats:
    for piece in conversion.split(fmt.replace("\n", "")):
        words = re.sub(r"\s+", " ", piece).strip()
        if len(words) < 3 or not re.search(r"[A-Za-z]{2}", words):
            continue
        if words not in first_column:
            failures.append(f'{path}: "{fmt.strip()}": "{words}" is not in the guide\'s '
                            '"By log line" table')

# ---- the lines the guide quotes ------------------------------------------------------
patterns = [as_pattern(fmt) for _, fmt in formats]
quoted = []
for number, line in enumerate(guide, 1):
    found = re.search(r"<Pinwatch\.dll> (.*)$", line)
    if found and not line.strip().startswith("<Pinwatch.dll> stands"):
        quoted.append((number, found.group(1)))
    elif re.match(r"^    +Settings: ", line):
        quoted.append((number, line.strip()))
for number, text in quoted:
    if "..." in text:
        continue  # an elision of the guide's own
    if text.endswith(","):
        continue
    if not any(p.match(text) for p in patterns):
        failures.append(f'packaging/README.txt:{number}: "{text}" is printed by no log line '
                        'of the code')

if not formats or not quoted:
    failures.append(f"found {len(formats)} formats and {len(quoted)} quoted lines: the "
                    "search is broken")
for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print(f"{len(formats)} log formats explained, {len(quoted)} quoted lines printed by the code")
