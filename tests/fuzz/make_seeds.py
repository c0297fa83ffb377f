#!/usr/bin/env python3
"""Cuts the small seed inputs of the fuzz targets out of the test fixtures.

    make_seeds.py FIXTURE_DIR CORPUS_DIR [MENDWELL_CLI]

Each target's seeds go to CORPUS_DIR/<target>/seed-*; a few KiB each (the
exFAT volumes a few hundred), so that they can be committed. The office
documents come from the preview's test files, in preview-files/ beside
FIXTURE_DIR. With MENDWELL_CLI, a scan of a fixture gives
the seeds of the scan-log targets (records, relation and index files).
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

fixtures, corpus = sys.argv[1], sys.argv[2]
cli = sys.argv[3] if len(sys.argv) > 3 else None


def read(name, offset=0, length=None):
    with open(os.path.join(fixtures, name), 'rb') as f:
        f.seek(offset)
        return f.read() if length is None else f.read(length)


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


def ntfs_mft(name, count):
    """The first `count` records of an NTFS image's MFT, and the boot sector."""
    boot = read(name, 0, 512)
    bps, spc = struct.unpack_from('<HB', boot, 11)
    mft = struct.unpack_from('<Q', boot, 0x30)[0]
    size = 1024 if bps == 512 else bps
    return boot, read(name, mft * spc * bps, count * size), size


def sectors_with_long_names(image, limit):
    data = read(image)
    out = []
    for s in range(len(data) // 512):
        block = data[s * 512:(s + 1) * 512]
        if any(block[o + 11] == 0x0F and block[o] != 0 for o in range(0, 512, 32)):
            out.append(block)
            if len(out) == limit:
                break
    return out


# FAT boot sectors.
for image in ('fat12.img', 'fat16.img', 'fat32.img'):
    put('fat_boot_fuzz', image, read(image, 0, 512))

# Directory sectors holding long names.
for i, block in enumerate(sectors_with_long_names('fat32_scattered.img', 3) + sectors_with_long_names('fat12_deleted.img', 2)):
    put('fat_directory_fuzz', 'dir%d' % i, block)

# NTFS: a boot sector that points its MFT right behind itself, with record 0
# there, so that the volume opens within a few KiB.
for image in ('ntfs/ntfs_mixed.img', 'ntfs/ntfs_4k.img'):
    boot, records, size = ntfs_mft(image, 16)
    bps, spc = struct.unpack_from('<HB', boot, 11)
    cluster_bytes = bps * spc
    seed = bytearray(boot + bytes(max(0, bps - 512)))
    seed[0x30:0x38] = struct.pack('<Q', 1)
    seed += bytes(cluster_bytes - len(seed)) + records[:size]
    put('ntfs_boot_fuzz', os.path.basename(image), bytes(seed))
    # Single records: the MFT's own, the root folder and the first files.
    flag = b'\x00' if bps == 512 else b'\x01'
    for number in (0, 5, 14, 15):
        record = records[number * size:(number + 1) * size]
        if record[:4] == b'FILE':
            put('mft_record_fuzz', '%s-%d' % (os.path.basename(image), number), flag + record)

_, mft, _ = ntfs_mft('ntfs/ntfs_mixed.img', 48)
put('attribute_list_fuzz', 'ntfs_mixed-mft', mft[:16 * 1024])
# Records 65 to 79 of this image hold attribute lists and their extensions.
_, listed, _ = ntfs_mft('ntfs/ntfs_attrlist.img', 80)
put('attribute_list_fuzz', 'ntfs_attrlist-mft', listed)
put('pro_ntfs_intake_fuzz', 'ntfs_attrlist-mft', listed[64 * 1024:])
put('pro_ntfs_intake_fuzz', 'ntfs_mixed-mft', mft)

# FAT sweeps: the start of a FAT12 volume (boot sector, FATs, root folder,
# the first folders and files), and of a scattered FAT16 one.
put('pro_fat_sweep_fuzz', 'fat12_deleted', read('fat12_deleted.img', 0, 64 * 1024))
put('pro_fat_sweep_fuzz', 'fat16_scattered', read('fat16_scattered.img', 0, 160 * 1024))

# The combined engine: FAT directory data, MFT records and a picture.
samples = os.path.join(fixtures, 'carving', 'samples')
jpeg = b''
for name in sorted(os.listdir(samples)):
    if name.endswith('.jpg') and os.path.getsize(os.path.join(samples, name)) < 16384:
        jpeg = open(os.path.join(samples, name), 'rb').read()
        break
mixed = read('fat12_deleted.img', 0, 32 * 1024) + mft[:16 * 1024] + jpeg
mixed += bytes(-len(mixed) % 512)
put('combined_engine_fuzz', 'mixed', mixed)
put('image_engines_fuzz', 'fat12_deleted-start', read('fat12_deleted.img', 0, 64 * 1024))
put('image_engines_fuzz', 'ntfs_boot', open(os.path.join(corpus, 'ntfs_boot_fuzz', 'seed-ntfs_mixed.img'), 'rb').read())

# exFAT: the fixture volumes with their FAT moved behind the boot regions
# and the cluster heap cut after its last used cluster (mkfs aligns both to
# a megabyte), so that the whole volume fits in a few hundred KiB; the
# cluster numbers, and so every entry, stay as they were.
def exfat_compact(name):
    image = read(name)
    fat_at, fat_len, heap_at = struct.unpack_from('<III', image, 80)
    bps, spc = 1 << image[108], 1 << image[109]
    used = [s for s in range(heap_at, len(image) // bps) if any(image[s * bps:(s + 1) * bps])]
    clusters = (used[-1] - heap_at) // spc + 1
    new_fat = 24
    new_heap = -(-(new_fat + fat_len) // spc) * spc
    out = bytearray(new_heap * bps)
    out[:24 * bps] = image[:24 * bps]
    out[new_fat * bps:(new_fat + fat_len) * bps] = image[fat_at * bps:(fat_at + fat_len) * bps]
    out += image[heap_at * bps:(heap_at + clusters * spc) * bps]
    for region in (0, 12):
        base = region * bps
        struct.pack_into('<QIIII', out, base + 72, len(out) // bps, new_fat, fat_len, new_heap, clusters)
        total = 0
        for i in range(11 * bps):
            if i in (106, 107, 112):
                continue
            total = (((total & 1) << 31) | (total >> 1)) + out[base + i] & 0xFFFFFFFF
        out[base + 11 * bps:base + 12 * bps] = struct.pack('<I', total) * (bps // 4)
    return bytes(out)


for image in ('exfat/exfat_mixed.img', 'exfat/exfat_4k.img'):
    seed = exfat_compact(image)
    put('exfat_fuzz', os.path.basename(image), seed)
for target in ('image_engines_fuzz', 'combined_engine_fuzz'):
    put(target, 'exfat_mixed', exfat_compact('exfat/exfat_mixed.img'))

# Carving and walkers: the smallest samples of a few formats.
picked = {}
for name in sorted(os.listdir(samples)):
    path = os.path.join(samples, name)
    ext = os.path.splitext(name)[1]
    if os.path.getsize(path) <= 12 * 1024 and ext not in picked:
        picked[ext] = open(path, 'rb').read()
for ext, data in sorted(picked.items())[:12]:
    put('walkers_fuzz', 'sample' + ext, data)
    put('carving_fuzz', 'sample' + ext, data + bytes(-len(data) % 512 or 512))

# Office documents (the preview's test files, beside the fixtures): a few
# whole documents, and the XML parts of each in the order office_text_fuzz
# packs them, separated by NUL bytes.
OFFICE_PARTS = ['word/document.xml', 'xl/workbook.xml', 'xl/_rels/workbook.xml.rels', 'xl/sharedStrings.xml',
                'xl/worksheets/sheet1.xml', 'ppt/presentation.xml', 'ppt/_rels/presentation.xml.rels',
                'ppt/slides/slide1.xml', 'ppt/slides/slide2.xml', 'content.xml']
documents = os.path.join(fixtures, '..', 'preview-files')
for name in ('letter.docx', 'table.xlsx', 'talk.pptx', 'notes.odt', 'sheet.ods', 'slides.odp'):
    path = os.path.join(documents, name)
    with zipfile.ZipFile(path) as z:
        members = {m: z.read(m) for m in z.namelist()}
    # A sheet of another name becomes sheet1.xml, its relation following.
    sheets = sorted(m for m in members if m.startswith('xl/worksheets/'))
    if sheets and 'xl/worksheets/sheet1.xml' not in members:
        members['xl/worksheets/sheet1.xml'] = members[sheets[0]]
        rels = 'xl/_rels/workbook.xml.rels'
        members[rels] = members[rels].replace(sheets[0][3:].encode(), b'worksheets/sheet1.xml')
    # The presentation lists 30 slides; the parts hold the first two, so the
    # seed lists only those (else every input looks for 28 missing parts).
    for part, pattern in (('ppt/presentation.xml', rb'<p:sldId id="\d+" r:id="rId(\d+)"/>'),
                          ('ppt/_rels/presentation.xml.rels', rb'<Relationship Id="rId(\d+)"[^>]*/>')):
        if part in members:
            members[part] = re.sub(pattern, lambda m: m.group(0) if int(m.group(1)) <= 2 else b'', members[part])
    parts = [members.get(p, b'') for p in OFFICE_PARTS]
    put('office_text_fuzz', name + '-parts', b'\0'.join(parts).rstrip(b'\0'))
    if name in ('letter.docx', 'notes.odt'):
        put('office_text_fuzz', name, open(path, 'rb').read())
put('office_text_fuzz', 'notes.csv', b'name,size;kind\n"a ""quoted"" cell",12,\r\nlast\n')

# Image-copy maps.
put('rescue_map_fuzz', 'ddrescue', b"""# Mapfile. Created by GNU ddrescue version 1.27
# current_pos  current_status  current_pass
0x00049400     /               1
#      pos        size  status
0x00000000  0x00049200  +
0x00049200  0x00000600  -
0x00049800  0x00010000  *
0x00059800  0x00001000  /
0x0005A800  0x00100000  ?
""")
put('rescue_map_fuzz', 'plain', b'0 ?\n0 512 +\r\n512\t1024 -\n1536 0x200 +\n')

# Partition tables: the first sectors of an MBR disk and of a GPT disk.
put('partition_table_fuzz', 'mbr', read('disk_mbr.img', 0, 2048))
put('partition_table_fuzz', 'gpt', read('disk_gpt.img', 0, 34 * 512))

# INI and language files.
root = os.path.join(os.path.dirname(__file__), '..', '..', 'languages')
put('ini_fuzz', 'config.ini', open(os.path.join(root, 'config.ini'), 'rb').read())
put('ini_fuzz', 'English.ini', open(os.path.join(root, 'Languages', 'English.ini'), 'rb').read()[:6000])

# Scan logs, written by a deleted-files scan and a deep scan of fixtures.
if cli:
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, XDG_DATA_HOME=data)
        for image in ('fat12_deleted.img', 'ntfs/ntfs_mixed.img'):
            subprocess.run([cli, 'scan', '--mode', 'deleted', os.path.join(fixtures, image)], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run([cli, 'scan', '--mode', 'formatted', os.path.join(fixtures, 'fat12_deleted.img')], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        logs = os.path.join(data, 'Quarvel Mendwell', 'ScanLog')
        put('scan_log_index_fuzz', 'config', open(os.path.join(logs, 'config'), 'rb').read())
        n = 0
        for folder, _, files in sorted(os.walk(logs)):
            for name in sorted(files):
                if not os.path.exists(os.path.join(folder, name + '_Relation')):
                    continue
                records = open(os.path.join(folder, name), 'rb').read()[:40 * 346]
                relation = open(os.path.join(folder, name + '_Relation'), 'rb').read()[:4096]
                names = open(os.path.join(folder, name + '_DirInfo'), 'rb').read()[:4096]
                put('relation_file_fuzz', 'log%d' % n, relation)
                put('result_store_fuzz', 'log%d' % n,
                    struct.pack('<HH', len(relation), len(names)) + relation + names + records)
                n += 1
