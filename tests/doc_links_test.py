# SPDX-License-Identifier: Apache-2.0
"""Every relative link in the project's Markdown pages resolves: the file or folder exists, and a
#fragment names a heading of the page it points into (as GitHub makes heading anchors).

    doc_links_test.py SOURCE_DIR

Pages: README.md, python/README.md and every .md file under doc/ and examples/. Links with a scheme
(https:, mailto:) are left alone; so is everything inside code blocks and code spans. Before the real
pages, a small set of pages with known faults is checked, so that a checker that finds nothing fails.
"""
import pathlib
import re
import sys
import tempfile

LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")


def prose_lines(text, blank_code_spans=True):
    """Yields (line number, line) outside fenced code blocks, with code spans blanked if asked."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        marker = re.match(r"^\s{0,3}(`{3,}|~{3,})", line)
        if marker:
            if fence is None:
                fence = marker.group(1)
            elif marker.group(1).startswith(fence[0]) and len(marker.group(1)) >= len(fence):
                fence = None
            continue
        if fence is None:
            yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line) if blank_code_spans else line


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = re.sub(r"<[^>]+>", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    for _, line in prose_lines(path.read_text(encoding="utf-8"), blank_code_spans=False):
        heading = re.match(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
        if heading:
            base = slug(heading.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            if count:
                seen[f"{base}-{count}"] = 1
    return set(seen)


def check(root, pages):
    """Returns one line per link that does not resolve: PAGE:LINE: TARGET: why."""
    faults = []
    for page in pages:
        text = page.read_text(encoding="utf-8")
        for number, line in prose_lines(text):
            targets = LINK.findall(line)
            reference = REFERENCE.match(line)
            if reference:
                targets.append(reference.group(1))
            for target in targets:
                if SCHEME.match(target):
                    continue
                where = f"{page.relative_to(root)}:{number}: {target}"
                name, _, fragment = target.partition("#")
                destination = (page.parent / name).resolve() if name else page
                if not destination.exists():
                    faults.append(f"{where}: no such file")
                elif fragment and destination.suffix == ".md" and fragment not in anchors(destination):
                    faults.append(f"{where}: no heading with that anchor in {destination.name}")
    return faults


def self_check():
    """The checker reports exactly the faults planted in a small set of pages."""
    with tempfile.TemporaryDirectory() as work:
        root = pathlib.Path(work)
        (root / "doc").mkdir()
        (root / "README.md").write_text(
            "# Start\n\n"
            "[ok](doc/page.md) [ok](doc/page.md#the-c-api) [ok](#start) [ok](https://example.org/x)\n"
            "[missing](doc/gone.md) [bad anchor](doc/page.md#nowhere)\n"
            "`[in code](doc/gone.md)`\n\n"
            "```sh\n[in a block](doc/gone.md)\n```\n\n"
            "[ref]: doc/also-gone.md\n",
            encoding="utf-8")
        (root / "doc" / "page.md").write_text("# Page\n\n## The C++ API\n\n[up](../README.md#start)\n",
                                              encoding="utf-8")
        faults = check(root, [root / "README.md", root / "doc" / "page.md"])
        expected = [
            "README.md:4: doc/gone.md: no such file",
            "README.md:4: doc/page.md#nowhere: no heading with that anchor in page.md",
            "README.md:11: doc/also-gone.md: no such file",
        ]
        if faults != expected:
            print("the link checker itself is wrong on its fixture:", *faults, sep="\n  ")
            return False
    return True


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    if not self_check():
        return 1
    pages = [root / "README.md", root / "python" / "README.md"]
    pages += sorted((root / "doc").rglob("*.md")) + sorted((root / "examples").rglob("*.md"))
    faults = check(root, [page for page in pages if page.exists()])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"links: every relative link of {len(pages)} pages resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
