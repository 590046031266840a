#!/usr/bin/env python3
"""Writes roads/code_page_tables.inc: the upper halves (bytes 0x80 to 0xFF) of the Windows code
pages 1250, 1251 and 1252 as Unicode code points, from Python's own codecs. A byte the code page
leaves undefined (the codec refuses it) becomes U+FFFD.

Run from the repository's top folder: python3 scripts/make_code_page_tables.py
"""

import pathlib

PAGES = (1250, 1251, 1252)


def upper_half(page):
    points = []
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode(f"cp{page}")
            points.append(ord(text))
        except UnicodeDecodeError:
            points.append(0xFFFD)
    return points


def main():
    lines = [
        "// Made by scripts/make_code_page_tables.py from Python's codecs; do not edit.",
        "// Bytes 0x80 to 0xFF of each Windows code page; U+FFFD where the page has no character.",
    ]
    for page in PAGES:
        lines.append(f"inline constexpr std::array<char16_t, 128> kCodePage{page} = {{")
        points = upper_half(page)
        for row in range(0, 128, 8):
            cells = ", ".join(f"0x{p:04X}" for p in points[row:row + 8])
            lines.append(f"    {cells},")
        lines.append("};")
    target = pathlib.Path("roads/code_page_tables.inc")
    target.write_text("\n".join(lines) + "\n", encoding="ascii")


if __name__ == "__main__":
    main()
