#!/usr/bin/env python3
"""Derives ppd/qv_rastertogdi-pdf.ppd from ppd/qv_rastertogdi.ppd.

The two PPDs describe the same printer and differ only in what the spooler
hands the filter. qv_rastertogdi.ppd takes CUPS raster, so the spooler's own
chain renders every document (pdftopdf, then gstoraster); the PDF model takes
the PDF that pdftopdf writes (PostScript arrives as PDF through gstopdf) and
the filter has Ghostscript render it. Everything else (options, sizes,
margins, custom-size limits) must stay identical, so the PDF model is never
edited by hand: edit qv_rastertogdi.ppd and run this script.

Run it from anywhere; it writes next to itself in ../ppd. With --check it
writes nothing and fails if the committed file differs.
"""

import pathlib
import sys

PPD_DIR = pathlib.Path(__file__).resolve().parent.parent / "ppd"
SOURCE = PPD_DIR / "qv_rastertogdi.ppd"
TARGET = PPD_DIR / "qv_rastertogdi-pdf.ppd"

# Keyword -> the whole line it becomes in the PDF model. Each keyword must
# occur exactly once in the source.
REPLACEMENTS = {
    "*PCFileName:": '*PCFileName: "QVGDIPDF.PPD"',
    "*ModelName:": '*ModelName: "QV GDI Laser Printer PDF"',
    "*ShortNickName:": '*ShortNickName: "QV GDI Laser Printer PDF"',
    "*NickName:": '*NickName: "QV GDI Laser Printer PDF, qv_rastertogdi"',
    "*cupsFilter:": '*cupsFilter: "application/vnd.cups-pdf 0 qv_rastertogdi"',
}

NOTE = [
    "*% This model takes PDF from the spooler (after pdftopdf) and has the filter",
    "*% render it with Ghostscript. Generated from qv_rastertogdi.ppd by",
    "*% tools/generate_pdf_ppd.py: edit that file and run the script.",
]


def derive(source_text):
    lines = source_text.split("\n")
    seen = {keyword: 0 for keyword in REPLACEMENTS}
    output = []
    for line in lines:
        for keyword, replacement in REPLACEMENTS.items():
            if line.startswith(keyword):
                seen[keyword] += 1
                line = replacement
                break
        output.append(line)
    for keyword, count in seen.items():
        if count != 1:
            raise SystemExit(f"{SOURCE.name}: expected one {keyword} line, found {count}")
    # The note goes after the leading comment block, before *FormatVersion.
    insert_at = next(i for i, line in enumerate(output) if i > 0 and not line.startswith("*%"))
    output[insert_at:insert_at] = NOTE
    return "\n".join(output)


def main():
    text = derive(SOURCE.read_text(encoding="latin-1"))
    if "--check" in sys.argv[1:]:
        current = TARGET.read_text(encoding="latin-1") if TARGET.exists() else None
        if current != text:
            print(f"{TARGET} is out of date: run {pathlib.Path(__file__).name}")
            return 1
        return 0
    TARGET.write_text(text, encoding="latin-1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
