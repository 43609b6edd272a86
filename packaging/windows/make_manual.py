#!/usr/bin/python3
"""The user's manual that the Windows packages carry (MANUAL.html), made from README.md.

README.md is written for users and developers alike; the manual takes the sections a user of the
programs needs and leaves out the ones about building, testing and packaging them. The programs
are named as a user types them (varnel-flash, not build/default/bin/varnel-flash), and the
pictures are carried inside the file, which stands alone.

    make_manual.py README.md VERSION OUT.html
"""

import base64
import html
import pathlib
import re
import sys

import markdown

# The sections of README.md that make the manual, in its order: a heading's text, or the texts of
# a heading and its subheading joined by " > ". A section holds its subsections but those listed
# in LEFT_OUT.
SECTIONS = [
    "Flash a device",
    "The dialog",
    "Windows > What the installer does",
    "Windows > The programs",
]
LEFT_OUT = ["The dialog > Installing and measuring on Linux"]


def split_sections(text):
    """(heading path, level, lines) for each heading of the text, outside code blocks."""
    sections, path, fenced = [], [], False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        heading = None if fenced else re.match(r"^(#{2,4}) (.*)$", line)
        if heading:
            level = len(heading.group(1))
            path = path[: level - 2] + [heading.group(2).strip()]
            sections.append((" > ".join(path), level, [line]))
        elif sections:
            sections[-1][2].append(line)
    return sections


def manual_text(readme):
    sections = split_sections(readme)
    known = {path for path, _, _ in sections}
    for wanted in SECTIONS + LEFT_OUT:
        if wanted not in known:
            sys.exit(f"make_manual.py: README.md has no section '{wanted}'")
    chosen = []
    for wanted in SECTIONS:
        for path, level, lines in sections:
            inside = path == wanted or path.startswith(wanted + " > ")
            left_out = any(path == l or path.startswith(l + " > ") for l in LEFT_OUT)
            if inside and not left_out:
                # Each chosen section becomes a chapter: its heading one level up.
                top = wanted.count(" > ") + 2
                lines = ["#" * (level - top + 2) + lines[0][level:]] + lines[1:]
                chosen.append("\n".join(lines))
    text = "\n\n".join(chosen)
    return text.replace("build/default/bin/", "")


def embed_pictures(text, source_dir):
    def embedded(match):
        picture = source_dir / match.group(2)
        data = base64.b64encode(picture.read_bytes()).decode("ascii")
        return f"![{match.group(1)}](data:image/png;base64,{data})"

    return re.sub(r"!\[([^\]]*)\]\(([^)]+\.png)\)", embedded, text)


def main():
    readme_path, version, out = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    text = embed_pictures(manual_text(readme_path.read_text(encoding="utf-8")), readme_path.parent)
    body = markdown.markdown(text, extensions=["tables", "fenced_code"])
    title = html.escape(f"Varnel {version}: manual")
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{title}</title>
<style>
body {{ font-family: "Segoe UI", sans-serif; max-width: 60em; margin: 2em auto; padding: 0 1em;
       line-height: 1.45; }}
pre, code {{ font-family: Consolas, monospace; background: #f4f4f4; }}
pre {{ padding: 0.6em; overflow-x: auto; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }}
</style>
</head>
<body>
<h1>{title}</h1>
<p>The examples name Linux ports (<code>/dev/ttyUSB0</code>) where both systems work alike: on
Windows give the COM port as Device Manager shows it under Ports (COM &amp; LPT), such as
<code>COM12</code>. README.txt is the quick start.</p>
{body}
</body>
</html>
"""
    out.write_text(page, encoding="utf-8", newline="\r\n")


if __name__ == "__main__":
    main()
