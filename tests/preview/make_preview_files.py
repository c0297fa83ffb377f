#!/usr/bin/env python3
"""Makes the small real files the preview tests open, with python3 and
Debian tools (ImageMagick, 7z, tar): office documents of each kind, a PDF,
archives, pictures, and hostile inputs (a zip bomb, a truncated PDF, an
archive of 100,000 entries, a picture claiming 60,000 x 60,000 pixels, and
documents whose text would grow without bound).

usage: make_preview_files.py OUTDIR"""
import gzip
import io
import os
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def zip_parts(name, parts, stored_first=None):
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as z:
        if stored_first:
            z.writestr(zipfile.ZipInfo(stored_first[0]), stored_first[1], compress_type=zipfile.ZIP_STORED)
        for member, data in parts.items():
            z.writestr(member, data)


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
# A word document of 60 numbered paragraphs (about 3,500 characters).
paragraphs = "".join(
    f'<w:p><w:r><w:t>Paragraph {i:02d} of the recovered letter, with some words.</w:t></w:r></w:p>' for i in range(60))
zip_parts("letter.docx", {
    "[Content_Types].xml": "<Types/>",
    "word/document.xml": f'<?xml version="1.0"?><w:document {W}><w:body>'
                         f'<w:p><w:r><w:t>Dear</w:t></w:r><w:r><w:tab/><w:t>reader</w:t></w:r></w:p>'
                         f'{paragraphs}</w:body></w:document>',
})

# A sheet of 25 rows by 3 columns: shared strings in column A, numbers in
# B, a boolean in C.
S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
shared = "".join(f"<si><t>name{r}</t></si>" for r in range(1, 26))
rows = "".join(
    f'<row r="{r}"><c r="A{r}" t="s"><v>{r - 1}</v></c><c r="B{r}"><v>{r * 10}</v></c>'
    f'<c r="C{r}" t="b"><v>{r % 2}</v></c></row>' for r in range(1, 26))
zip_parts("table.xlsx", {
    "[Content_Types].xml": "<Types/>",
    "xl/workbook.xml": f'<workbook {S} {R}><sheets><sheet name="Data" sheetId="1" r:id="rId7"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels":
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId7" Type="worksheet" Target="worksheets/data.xml"/></Relationships>',
    "xl/sharedStrings.xml": f'<sst {S}>{shared}</sst>',
    "xl/worksheets/data.xml": f'<worksheet {S}><sheetData>{rows}</sheetData></worksheet>',
})

# A presentation of 30 slides, two text shapes each and a picture shape.
P = ('xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" '
     'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' + R)
slides = {}
ids = ""
rels = ""
for i in range(1, 31):
    slides[f"ppt/slides/slide{i}.xml"] = (
        f'<p:sld {P}><p:cSld><p:spTree>'
        f'<p:sp><p:txBody><a:p><a:r><a:t>Slide {i} title</a:t></a:r></a:p></p:txBody></p:sp>'
        f'<p:pic><p:blipFill/></p:pic>'
        f'<p:sp><p:txBody><a:p><a:r><a:t>Point {i}</a:t></a:r></a:p></p:txBody></p:sp>'
        f'</p:spTree></p:cSld></p:sld>')
    ids += f'<p:sldId id="{255 + i}" r:id="rId{i}"/>'
    rels += f'<Relationship Id="rId{i}" Type="slide" Target="slides/slide{i}.xml"/>'
zip_parts("talk.pptx", {
    "[Content_Types].xml": "<Types/>",
    "ppt/presentation.xml": f'<p:presentation {P}><p:sldIdLst>{ids}</p:sldIdLst></p:presentation>',
    "ppt/_rels/presentation.xml.rels":
        f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>',
    **slides,
})

# OpenDocument text, sheet and presentation (mimetype stored first).
O = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
     'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
     'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
     'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"')
zip_parts("notes.odt", {
    "content.xml": f'<office:document-content {O}><office:body><office:text>'
                   f'<text:h>Heading</text:h><text:p>one<text:s text:c="3"/>two<text:tab/>three</text:p>'
                   f'</office:text></office:body></office:document-content>'},
    stored_first=("mimetype", "application/vnd.oasis.opendocument.text"))
zip_parts("sheet.ods", {
    "content.xml": f'<office:document-content {O}><office:body><office:spreadsheet><table:table table:name="S">'
                   f'<table:table-row><table:table-cell><text:p>a1</text:p></table:table-cell>'
                   f'<table:table-cell table:number-columns-repeated="2"><text:p>x</text:p></table:table-cell>'
                   f'<table:table-cell table:number-columns-repeated="16000"/></table:table-row>'
                   f'<table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row>'
                   f'<table:table-row><table:table-cell><text:p>a4</text:p></table:table-cell></table:table-row>'
                   f'<table:table-row table:number-rows-repeated="1048000"><table:table-cell/></table:table-row>'
                   f'</table:table></office:spreadsheet></office:body></office:document-content>'},
    stored_first=("mimetype", "application/vnd.oasis.opendocument.spreadsheet"))
pages = "".join(
    f'<draw:page><draw:frame><draw:text-box><text:p>Page {i}</text:p></draw:text-box></draw:frame></draw:page>'
    for i in range(1, 26))
zip_parts("slides.odp", {
    "content.xml": f'<office:document-content {O}><office:body><office:presentation>{pages}'
                   f'</office:presentation></office:body></office:document-content>'},
    stored_first=("mimetype", "application/vnd.oasis.opendocument.presentation"))

# A zip bomb: a word document whose text part unpacks to 64 MiB.
with zipfile.ZipFile(path("bomb.docx"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("word/document.xml", b"<w:document>" + b" " * (64 << 20))

# A one-page PDF with a line of text (offsets computed).
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
    b"/Resources << /Font << /F1 5 0 R >> >> >>",
    None,
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
stream = b"BT /F1 24 Tf 40 100 Td (Recovered page) Tj ET 0 0 1 rg 20 20 100 40 re f"
objs[3] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
pdf = b"%PDF-1.4\n"
offsets = []
for n, body in enumerate(objs, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(path("page.pdf"), "wb").write(pdf)
open(path("truncated.pdf"), "wb").write(pdf[:60])

# Archives: zip, tar and 7z of the same three files.
src = path("archive-src")
os.makedirs(os.path.join(src, "docs"), exist_ok=True)
for name, data in (("readme.txt", b"hello\n"), ("docs/report.txt", b"report " * 100), ("photo.jpg", b"\xff\xd8\xff")):
    open(os.path.join(src, name), "wb").write(data)
with zipfile.ZipFile(path("files.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("readme.txt", "docs/report.txt", "photo.jpg"):
        z.write(os.path.join(src, name), name)
with tarfile.open(path("files.tar"), "w") as t:
    for name in ("readme.txt", "docs/report.txt", "photo.jpg"):
        t.add(os.path.join(src, name), name)
subprocess.run(["7z", "a", "-bd", "-y", path("files.7z"), "readme.txt", "docs/report.txt", "photo.jpg"],
               cwd=src, check=True, stdout=subprocess.DEVNULL)

# An archive of 100,000 empty entries.
with zipfile.ZipFile(path("many.zip"), "w", zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr(zipfile.ZipInfo(f"f{i}"), b"")

# Pictures: a JPEG and a TIFF by ImageMagick, and a PNG that claims
# 60,000 x 60,000 pixels with almost no data behind it.
subprocess.run(["convert", "-size", "64x48", "gradient:red-blue", path("photo.jpg")], check=True)
subprocess.run(["convert", "-size", "40x30", "xc:green", path("scan.tif")], check=True)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"\0" * 100)) + chunk(b"IEND", b"")
open(path("huge.png"), "wb").write(png)
open(path("broken.jpg"), "wb").write(b"\xff\xd8\xff\xe0 this is not a picture")

# A one-second video and a short sound, by ffmpeg.
subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "1",
                "-c:v", "mpeg4", "-pix_fmt", "yuv420p", path("clip.mp4")], check=True)
subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                path("tone.wav")], check=True)
open(path("notes.txt"), "wb").write(b"plain notes\0with a zero byte " + b"x" * 2000)

# Hostile documents, each small on disk: a presentation whose order names
# one slide of 4 MiB of text 20 times; shared strings built from an entity
# of the part's own DTD; a sheet cell of 200,000 runs of 64 spaces.
big_slide = "".join(
    f'<p:sp><p:txBody><a:p><a:r><a:t>{"w" * 2000}</a:t></a:r></a:p></p:txBody></p:sp>' for _ in range(2000))
zip_parts("same-slide.pptx", {
    "[Content_Types].xml": "<Types/>",
    "ppt/presentation.xml": f'<p:presentation {P}><p:sldIdLst>'
                            + "".join(f'<p:sldId id="{256 + i}" r:id="rId1"/>' for i in range(20))
                            + '</p:sldIdLst></p:presentation>',
    "ppt/_rels/presentation.xml.rels":
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="slide" Target="slides/slide1.xml"/></Relationships>',
    "ppt/slides/slide1.xml": f'<p:sld {P}><p:cSld><p:spTree>{big_slide}</p:spTree></p:cSld></p:sld>',
})
zip_parts("entity.xlsx", {
    "[Content_Types].xml": "<Types/>",
    "xl/sharedStrings.xml": f'<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "{"A" * 4000}">]>'
                            f'<sst {S}><si><t>{"&a;" * 10000}</t></si></sst>',
    "xl/worksheets/sheet1.xml": f'<worksheet {S}><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                                f'</sheetData></worksheet>',
})
spaces = '<text:s text:c="64"/>' * 200000
zip_parts("spaces.ods", {
    "content.xml": f'<office:document-content {O}><office:body><office:spreadsheet><table:table table:name="S">'
                   f'<table:table-row><table:table-cell><text:p>{spaces}</text:p>'
                   f'</table:table-cell></table:table-row>'
                   f'</table:table></office:spreadsheet></office:body></office:document-content>'},
    stored_first=("mimetype", "application/vnd.oasis.opendocument.spreadsheet"))

# A sheet whose first row claims the largest 64-bit number and whose next
# row counts on from it.
zip_parts("hugerow.xlsx", {
    "[Content_Types].xml": "<Types/>",
    "xl/worksheets/sheet1.xml": f'<worksheet {S}><sheetData><row r="9223372036854775807"><c><v>1</v></c></row>'
                                f'<row><c><v>2</v></c></row></sheetData></worksheet>',
})

# A compressed tar of three empty files, each with a name of half a mebibyte.
with tarfile.open(path("longnames.tar.gz"), "w:gz", format=tarfile.PAX_FORMAT) as t:
    for first in ("first", "second", "third"):
        t.addfile(tarfile.TarInfo(first + "-" + "x" * (1 << 19)))

# A compressed single file, listed as its one entry.
with gzip.open(path("data.bin.gz"), "wb") as g:
    g.write(bytes(range(256)) * 40)

# Compressed text that reads like an mtree description, listed as its one
# entry too (not as a list of entries, a line each).
with gzip.open(path("notes.txt.gz"), "wb") as g:
    g.write(b"".join(b"entry%d type=file size=%d\n" % (i, i) for i in range(50)))

# A compressed tar whose first entry is 8 MiB of zeros, then a small file.
with tarfile.open(path("zeros.tar.gz"), "w:gz") as t:
    zeros = tarfile.TarInfo("zeros.bin")
    zeros.size = 8 << 20
    t.addfile(zeros, io.BytesIO(bytes(zeros.size)))
    after = tarfile.TarInfo("after.txt")
    after.size = 6
    t.addfile(after, io.BytesIO(b"after\n"))


# A zip cut before its central directory (as carved from a medium), read
# from header to header: its first entry claims 1 byte and leaves its
# compressed size to a trailer, but inflates to 8 MiB of zeros; then a small
# file.
def local_header(name, flags, method, crc, packed, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0, crc, packed, size, len(name), 0) + name


deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
zeros = deflate.compress(bytes(8 << 20)) + deflate.flush()
with open(path("streamed.zip"), "wb") as f:
    f.write(local_header(b"zeros.bin", 0x08, 8, 0, 0, 1) + zeros)
    f.write(struct.pack("<IIII", 0x08074B50, zlib.crc32(bytes(8 << 20)), len(zeros), 8 << 20))
    f.write(local_header(b"after.txt", 0, 0, zlib.crc32(b"after\n"), 6, 6) + b"after\n")
# The same first entry in a word document.
document = b"<w:document><w:body><w:p><w:r><w:t>streamed</w:t></w:r></w:p></w:body></w:document>"
with open(path("streamed.docx"), "wb") as f:
    f.write(local_header(b"zeros.bin", 0x08, 8, 0, 0, 1) + zeros)
    f.write(struct.pack("<IIII", 0x08074B50, zlib.crc32(bytes(8 << 20)), len(zeros), 8 << 20))
    f.write(local_header(b"word/document.xml", 0, 0, zlib.crc32(document), len(document), len(document)) + document)
