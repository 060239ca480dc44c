# SPDX-License-Identifier: Apache-2.0
"""The tree keeps the boundaries doc/layout.md states: every #include line of every C and C++ file is
one that the table "Who may include what" allows its folder, and every folder that holds code is named.

    layout_test.py SOURCE_DIR

An include is the system's (no folder, or sys/, linux/, ...: always allowed), a library's (<openssl/...>:
allowed where its row names "<openssl/…>"), or the project's own: <orvane/...> is include/orvane/, and a
quoted name is looked for beside the file, then under src/ and include/, then anywhere in the tree (it
must then be one file). A project header is allowed in its own row's folder, and where the row names its
folder or the file itself. A folder's row holds for its subfolders unless one has a row of its own.

Before the real tree, a small tree with known faults is checked, so that a checker that finds nothing
fails.
"""
import pathlib
import re
import sys
import tempfile

PAGE = "doc/layout.md"
TABLE_HEADING = "## Who may include what"
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)(\.in)?$")
CODE = re.compile(r"\.(c|cc|cpp|h|hpp|in|py|sh)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# Folders of system headers: the C library's, the kernel's and the compiler's.
SYSTEM = {"sys", "linux", "gnu", "bits", "asm", "arpa", "net", "netinet", "ext"}
# Not the project's sources: version control, build trees, Debian's build output, downloaded packages.
SKIPPED = re.compile(r"^(\..+|build.*|obj-.*|node_modules|__pycache__)$")


def tree_files(root):
    """The project's files, as paths relative to `root`, build trees and Debian's output left out."""
    found = []
    stack = [root]
    while stack:
        folder = stack.pop()
        for entry in sorted(folder.iterdir()):
            relative = entry.relative_to(root)
            if entry.is_dir():
                keep = entry.name == ".ci" or not SKIPPED.match(entry.name)
                if keep and relative.as_posix() != "debian":
                    stack.append(entry)
            elif entry.is_file():
                found.append(relative.as_posix())
    return sorted(found)


def read_rules(text):
    """The table's rows: {folder: [allowed entries]}, and the faults of the table itself."""
    rules, faults = {}, []
    lines = text.splitlines()
    try:
        start = lines.index(TABLE_HEADING)
    except ValueError:
        return rules, [f"{PAGE}: no heading '{TABLE_HEADING}'"]
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith("#"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(cells) != 2 or set(cells[0]) <= set("-: ") or cells[0] == "Folder":
            continue
        folder = cells[0].strip("`").rstrip("/")
        allowed = []
        for item in (item.strip().strip("`") for item in cells[1].split(",")):
            if item.startswith("<"):  # a library: <openssl/…>
                allowed.append("<" + item.strip("<>").replace("…", "").rstrip("/") + ">")
            elif item not in ("", "—", "-"):
                allowed.append(item.rstrip("/"))
        if folder in rules:
            faults.append(f"{PAGE}:{number}: {folder} has two rows")
        rules[folder] = allowed
    if not rules:
        faults.append(f"{PAGE}: the table under '{TABLE_HEADING}' has no rows")
    return rules, faults


def row_of(path, rules):
    """The folder of the row that holds for `path`: its own folder's, or the nearest parent's."""
    folder = pathlib.PurePosixPath(path).parent
    while True:
        if folder.as_posix() in rules:
            return folder.as_posix()
        if folder == folder.parent:
            return None
        folder = folder.parent


def within(path, folder):
    return path == folder or path.startswith(folder + "/")


def resolve(name, including, files, by_name):
    """The project file a quoted include names, or None with the reason."""
    folder = pathlib.PurePosixPath(including).parent
    for candidate in (folder / name, pathlib.PurePosixPath("src") / name, pathlib.PurePosixPath("include") / name):
        if candidate.as_posix() in files:
            return candidate.as_posix(), None
    matches = by_name.get(name.split("/")[-1], [])
    matches = [path for path in matches if path == name or path.endswith("/" + name)]
    if len(matches) == 1:
        return matches[0], None
    if matches:
        return None, "names more than one file: " + ", ".join(matches)
    return None, "names no file of the tree"


def check(root):
    """One line per fault: FILE:LINE: #include ...: why, and each folder the page leaves out."""
    text = (root / PAGE).read_text(encoding="utf-8")
    rules, faults = read_rules(text)
    files = tree_files(root)
    file_set = set(files)
    by_name = {}
    for path in files:
        by_name.setdefault(path.split("/")[-1], []).append(path)

    for folder, allowed in sorted(rules.items()):
        if not any(within(path, folder) and SOURCE.search(path) for path in files):
            faults.append(f"{PAGE}: the row of {folder} names a folder that holds no C or C++ file")
        for item in allowed:
            if item.startswith("<"):
                continue
            if item not in file_set and not any(within(path, item) for path in files):
                faults.append(f"{PAGE}: the row of {folder} allows {item}, which is no file or folder of the tree")

    unlisted = set()
    for path in files:
        if not SOURCE.search(path):
            continue
        row = row_of(path, rules)
        if row is None:
            unlisted.add(pathlib.PurePosixPath(path).parent.as_posix())
            continue
        lines = (root / path).read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            where = f"{path}:{number}: #include {kind}{name}{'>' if kind == '<' else kind}"
            if kind == "<" and not name.startswith("orvane/"):
                library = name.split("/")[0] if "/" in name else None
                if library is None or library in SYSTEM:
                    continue
                if f"<{library}>" not in rules[row]:
                    faults.append(f"{where}: {row}/ may not include <{library}/…> ({PAGE})")
                continue
            if kind == "<":
                target = "include/" + name
                if target not in file_set:
                    faults.append(f"{where}: no such public header")
                    continue
            else:
                target, why = resolve(name, path, file_set, by_name)
                if target is None:
                    faults.append(f"{where}: {why}")
                    continue
            if row_of(target, rules) == row or any(within(target, item) for item in rules[row]):
                continue
            faults.append(f"{where}: {row}/ may not include {target} ({PAGE})")
    for folder in sorted(unlisted):
        faults.append(f"{folder}/: holds C or C++ code, and {PAGE} has no row for it or a folder above it")

    named = set(re.findall(r"`([\w./-]+)/`", text)) | set(rules)
    for folder in sorted({pathlib.PurePosixPath(path).parent.as_posix() for path in files if CODE.search(path)}):
        parts = pathlib.PurePosixPath(folder).parts
        if folder != "." and not any("/".join(parts[:i]) in named for i in range(1, len(parts) + 1)):
            faults.append(f"{folder}/: holds code, and {PAGE} does not name it or a folder above it")
    return faults


def self_check():
    """The checker reports exactly the faults planted in a small tree."""
    page = (
        "# Layout\n\n- `src/a/`: the first part. `src/b/`: the second. `tools/`.\n\n"
        f"{TABLE_HEADING}\n\n| Folder | May include |\n|---|---|\n"
        "| `src/a` | `<openssl/…>` |\n| `src/b` | `src/a`, `src/c/x.hpp` |\n"
        "| `tools` | `src/a/a.hpp` |\n| `gone` | — |\n\n## After\n\n| `src/c` | `src/b` |\n"
    )
    tree = {
        PAGE: page,
        "src/a/a.hpp": "#include <openssl/evp.h>\n#include <vector>\n#include <sys/types.h>\n",
        "src/a/a.cpp": '#include "a/a.hpp"\n#include "b/b.hpp"\n',
        "src/b/b.hpp": '#include "a/a.hpp"\n#include <openssl/rsa.h>\n',
        "src/b/b.cpp": '#include "b.hpp"\n#include "missing.hpp"\n',
        "tools/main.cpp": '#include "a/a.hpp"\n#include "b/b.hpp"\n  #  include <CLI/CLI.hpp>\n',
        "lib/new.cpp": "#include <vector>\n",
        "scripts/run.sh": "true\n",
    }
    with tempfile.TemporaryDirectory() as work:
        root = pathlib.Path(work)
        for name, content in tree.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(content, encoding="utf-8")
        faults = check(root)
    expected = [
        f"{PAGE}: the row of gone names a folder that holds no C or C++ file",
        f"{PAGE}: the row of src/b allows src/c/x.hpp, which is no file or folder of the tree",
        f"src/a/a.cpp:2: #include \"b/b.hpp\": src/a/ may not include src/b/b.hpp ({PAGE})",
        f"src/b/b.cpp:2: #include \"missing.hpp\": names no file of the tree",
        f"src/b/b.hpp:2: #include <openssl/rsa.h>: src/b/ may not include <openssl/…> ({PAGE})",
        f"tools/main.cpp:2: #include \"b/b.hpp\": tools/ may not include src/b/b.hpp ({PAGE})",
        f"tools/main.cpp:3: #include <CLI/CLI.hpp>: tools/ may not include <CLI/…> ({PAGE})",
        f"lib/: holds C or C++ code, and {PAGE} has no row for it or a folder above it",
        f"lib/: holds code, and {PAGE} does not name it or a folder above it",
        f"scripts/: holds code, and {PAGE} does not name it or a folder above it",
    ]
    if faults != expected:
        print("the layout checker itself is wrong on its fixture:", *faults, sep="\n  ")
        return False
    return True


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    if not self_check():
        return 1
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"layout: every #include keeps the boundaries of {PAGE}, and every folder with code is named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
