#!/usr/bin/env python3
"""Writes the seed files of the fuzz corpus: tests/fuzz/corpus/<Reader>/seed-*.bin.

    make_corpus.py [corpus folder]

Seeds are small valid (or nearly valid) inputs of each reader, made with the project's own
tools (tools/zovscript, tools/dfmc) and by hand here; 7-Zip archives come from Debian's 7zz.
Files that campaigns add (new-*.bin, regression seeds) are left alone; seeds are rewritten.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "zovscript"))
sys.path.insert(0, os.path.join(SOURCE, "tools", "dfmc"))
import dfmc  # noqa: E402
import zovscript  # noqa: E402


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def i32(v):
    return struct.pack("<i", v)


# ---- pictures ----

def png(width, height, color_type, rows, palette=None, trns=None, interlace=0, depth=8):
    def chunk(kind, data):
        return u32be(len(data)) + kind + data + u32be(zlib.crc32(kind + data))

    def u32be(v):
        return struct.pack(">I", v)

    raw = b"".join(b"\x00" + row for row in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0,
                                                             interlace))
    if palette:
        out += chunk(b"PLTE", palette)
    if trns:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def bmp(width, height, bits, pixels, palette=b"", top_down=False):
    stride = ((width * bits + 31) // 32) * 4
    rows = [pixels[y * stride:(y + 1) * stride] for y in range(height)]
    data = b"".join(rows if top_down else reversed(rows))
    offset = 14 + 40 + len(palette)
    header = b"BM" + u32(offset + len(data)) + u32(0) + u32(offset)
    info = u32(40) + i32(width) + i32(-height if top_down else height) + u16(1) + u16(bits) + u32(0) + \
        u32(len(data)) + u32(2835) + u32(2835) + u32(len(palette) // 4) + u32(0)
    return header + info + palette + data


def gif():
    # 2x2, a two-colour table, one image of LZW code size 2.
    screen = b"GIF89a" + u16(2) + u16(2) + b"\x80\x00\x00" + b"\xff\x00\x00" + b"\x00\x00\xff"
    control = b"\x21\xf9\x04\x01\x00\x00\x01\x00"
    image = b"\x2c" + u16(0) + u16(0) + u16(2) + u16(2) + b"\x00"
    return screen + control + image + b"\x02\x02\x84\x51\x00" + b"\x3b"


def ico(entries):
    out = u16(0) + u16(1) + u16(len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for width, height, data in entries:
        out += bytes([width & 0xFF, height & 0xFF, 0, 0]) + u16(1) + u16(32) + u32(len(data)) + u32(offset + len(body))
        body += data
    return out + body


def ico_bitmap(width, height):
    # The icon form of a DIB: double height (image and AND mask), no file header.
    pixels = b"".join(bytes([x * 40, y * 40, 200, 255]) for y in range(height) for x in range(width))
    mask_stride = ((width + 31) // 32) * 4
    info = u32(40) + i32(width) + i32(height * 2) + u16(1) + u16(32) + u32(0) + u32(0) + u32(0) + u32(0) + \
        u32(0) + u32(0)
    return info + pixels + b"\x00" * (mask_stride * height)


def jpeg_gray8():
    # 8x8, one component, a DC-only block: the smallest baseline picture.
    soi, eoi = b"\xff\xd8", b"\xff\xd9"
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + b"\x01" * 64
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, 8, 8, 1) + b"\x01\x11\x00"
    dht_dc = b"\xff\xc4" + struct.pack(">H", 20) + b"\x00" + b"\x01" + b"\x00" * 15 + b"\x00"
    dht_ac = b"\xff\xc4" + struct.pack(">H", 20) + b"\x10" + b"\x01" + b"\x00" * 15 + b"\x00"
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + b"\x00\x3f\x00"
    return soi + dqt + sof + dht_dc + dht_ac + sos + b"\x3f" + eoi


def pictures():
    rgba = [bytes([x * 60, y * 60, 128, 100 + x * 40]) for y in range(3) for x in range(3)]
    return {
        "png-rgba": png(3, 3, 6, [b"".join(rgba[y * 3:(y + 1) * 3]) for y in range(3)]),
        "png-palette": png(2, 2, 3, [b"\x00\x01", b"\x01\x00"], palette=b"\xff\x00\x00\x00\x00\xff",
                           trns=b"\x80"),
        "png-gray-interlaced": png(4, 4, 0, [bytes([i * 16 + j * 4 for j in range(4)]) for i in range(4)],
                                   interlace=1),
        "bmp-24": bmp(2, 2, 24, b"\x00\x00\xff\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00"),
        "bmp-32-topdown": bmp(2, 2, 32, b"\x10\x20\x30\x80" * 4, top_down=True),
        "bmp-8-palette": bmp(3, 2, 8, b"\x00\x01\x00\x00\x01\x00\x01\x00", palette=b"\x00\x00\x00\x00\xff\xff\xff\x00"),
        "bmp-1": bmp(8, 2, 1, b"\xaa\x00\x00\x00\x55\x00\x00\x00", palette=b"\x00\x00\x00\x00\xff\xff\xff\x00"),
        "gif": gif(),
        "ico-bitmap": ico([(4, 4, ico_bitmap(4, 4))]),
        "ico-png": ico([(2, 2, png(2, 2, 6, [b"\xff\x00\x00\xff" * 2, b"\x00\xff\x00\x80" * 2]))]),
        "jpeg-gray": jpeg_gray8(),
    }


# ---- image lists and tree nodes (the class library's streams) ----

def bmp24(width, height, fill):
    stride = ((width * 24 + 31) // 32) * 4
    row = (fill * width) + b"\x00" * (stride - 3 * width)
    return bmp(width, height, 24, row * height)


def bmp1(width, height):
    stride = ((width + 31) // 32) * 4
    return bmp(width, height, 1, (b"\x80" + b"\x00" * (stride - 1)) * height,
               palette=b"\x00\x00\x00\x00\xff\xff\xff\x00")


def image_list(count, cx, cy, flags, image, mask=b"", version=0x101, bk=0xFFFFFFFF):
    header = b"IL" + u16(version) + u16(count) + u16(count) + u16(4) + u16(cx) + u16(cy) + u32(bk) + u16(flags) + \
        u16(0xFFFF) * 4
    return header + image + mask


def image_lists():
    ilc_mask, ilc_color24, ilc_color32 = 0x1, 0x18, 0x20
    return {
        "masked-24": image_list(5, 4, 4, ilc_mask | ilc_color24, bmp24(16, 8, b"\x10\x80\xf0"), bmp1(16, 8)),
        "unmasked-32": image_list(2, 2, 2, ilc_color32, bmp(8, 2, 32, b"\x01\x02\x03\x80" * 16)),
        "empty": image_list(0, 16, 16, ilc_color24, bmp24(1, 1, b"\x00\x00\x00")),
    }


def node(text, children=(), layout="wide", image=1, selected=2, state=-1, overlay=-1, data=0):
    record = i32(image) + i32(selected) + i32(state) + i32(overlay)
    if layout == "wide2":
        record += i32(7) + b"\x01"
    record += i32(data) + i32(len(children))
    if layout == "ansi":
        encoded = text.encode("ascii")
        record += bytes([len(encoded)]) + encoded
    else:
        record += bytes([len(text)]) + text.encode("utf-16-le")
    out = i32(len(record)) + record
    for child in children:
        out += node(*child, layout=layout)
    return out


def node_stream(layout):
    tree = [("Program", [("Help files", []), ("Samples", [("Uber", [])])]), ("Extras", [])]
    return i32(len(tree)) + b"".join(node(text, children, layout=layout) for text, children in tree)


def tree_nodes():
    # First byte: odd for the UTF-16 layouts, even for the short-string one.
    return {
        "wide": b"\x01" + node_stream("wide"),
        "wide-expanded-image": b"\x01" + node_stream("wide2"),
        "ansi": b"\x00" + node_stream("ansi"),
        "empty": b"\x01" + i32(0),
    }


# ---- definition files ----

def hexdump(data):
    return "{ " + data.hex().upper() + " }"


def definition_files():
    out = {}
    sample = os.path.join(SOURCE, "tools", "sample", "dialogs")
    for name in sorted(os.listdir(sample)):
        if name.endswith(".txt"):
            with open(os.path.join(sample, name), encoding="utf-8") as f:
                out["sample-" + name[:-4].lower()] = dfmc.compile_text(f.read())
    pics = pictures()
    text = f"""object Form1: TForm
  Caption = 'Fuzz ' + #$00FC
  ClientWidth = 300
  ClientHeight = 200
  Font.Height = -11
  Font.Name = 'Tahoma'
  object Image1: TImage
    Left = 4
    Top = 4
    Width = 32
    Height = 32
    Picture.Data = {hexdump(pics["png-rgba"])}
  end
  object Image2: TImage
    Left = 40
    Top = 4
    Picture.Data = {hexdump(pics["bmp-8-palette"])}
    Transparent = True
    AutoSize = True
  end
  object ImageList1: TImageList
    Width = 4
    Height = 4
    Bitmap = {hexdump(image_lists()["masked-24"])}
  end
  object TreeView1: TTreeView
    Left = 4
    Top = 40
    Width = 150
    Height = 100
    Images = ImageList1
    Items.NodeData = {hexdump(node_stream("wide"))}
  end
  object Panel1: TPanel
    Left = 160
    Top = 40
    Width = 120
    Height = 100
    Caption = 'Panel'
    object ListBox1: TListBox
      Left = 4
      Top = 4
      Width = 100
      Height = 40
      Items.Strings = (
        'one'
        'two')
    end
    object Button1: TButton
      Left = 4
      Top = 60
      Width = 75
      Height = 25
      Caption = '&OK'
      Default = True
    end
  end
end
"""
    out["pictures-lists-nodes"] = dfmc.compile_text(text)
    out["empty-form"] = dfmc.compile_text("object Form1: TForm\nend\n")
    return out


# ---- engine files ----

def compiled_scripts():
    out = {}
    s = zovscript.Script(title="Fuzz")
    s.add("Set Variable", "TARGETDIR", "C:\\X")
    s.add("If", "$TARGETDIR$", "Equals", "C:\\X")
    s.add("Display Dialog", "Welcome", "MODAL", "", flags="C")
    s.add("End")
    out["small"] = s.compile()
    s = zovscript.Script(title="Lists", product_code="{11111111-2222-3333-4444-555555555555}",
                         revision_code="{66666666-7777-8888-9999-000000000000}")
    s.const("SINGLEINSTANCE", "TRUE")
    s.const("NAME", "#OTHER#x")
    s.const("OTHER", "y")
    s.add_plugin("My Plugin")
    s.add_web_media_block("Block1", "stored")
    s.add_component("Main", 1024)
    s.add_file_triple("OFFLINE", "app\\a.txt", "OFFLINE\\1\\")
    s.add_command_header("0000ABCD", 0)
    s.add_file_header("0000ABCD", "OFFLINE\\0000ABCD\\1\\a.txt")
    s.add("Set Variable", "A", "$", media_block="Block1")
    s.add("My Plugin", "p1", "p2")
    out["lists"] = s.compile()
    sample = os.path.join(SOURCE, "tools", "sample", "sample.zss")
    if os.path.exists(sample):
        out["sample"] = zovscript.load_text(sample).compile()
    return out


def language_files():
    def block(prefix):
        return "".join(f"{prefix} message {i}\r\n" for i in range(1, 127))
    return {
        "two-blocks": ("\ufeff" + block("English") + "German\r\n" + block("Deutsch")).encode("utf-8"),
        "short-lf": "Runtime\nline two\n\nFrench\nx\n".encode("utf-8"),
        "invalid-utf8-cr": b"abc\r\xff\xfe\xc3(\rEnglish\r" + b"x" * 300 + b"\r",
    }


def state_files():
    crlf = "\r\n"
    lines = ["Main", "Extra", "$", "TRUE", "FALSE", "$", "Old", "$", "Hidden", "$", "Locked", "$",
             "Main", "1024", "Extra", "0", "$", "C:\\Program Files\\Fuzz", "TRUE", "Fuzz", "",
             "NAME", "value$NEWLINE$second", "SECRET", "$ZOVA_DPAPI$0102", "ZOVA64WOW", "x64",
             "TARGETDIR", "C:\\X", "ALLUSERS", "1"]
    return {
        "full": ("\ufeff" + crlf.join(lines) + crlf).encode("utf-8"),
        "sections-only": ("Main$\r\n$\r\n$\r\n$\r\n$\r\n$\r\n").encode("utf-8"),
        "lf-short": "A\n$\nTRUE\n$\n".encode("utf-8"),
    }


def saved_properties():
    return {
        "pairs": ("\ufeffINSTALLDIR\r\nC:\\X\r\nPASSWORD\r\n$ZOVA_DPAPI$00\r\nMULTI\r\na$NEWLINE$b\r\n").encode("utf-8"),
        "odd": b"ONLYNAME\n",
    }


def hash_table_streams():
    def record(key, value):
        k, v = key.encode("utf-16-le"), value.encode("utf-16-le")
        return u32(len(key)) + k + u32(len(value)) + v
    return {
        "pairs": record("TARGETDIR", "C:\\X") + record("targetdir", "lower") + record("A", ""),
        "one": record("K", "V" * 40),
        "empty": b"",
    }


def expressions():
    return {
        "compare": b'"1" = "1"',
        "and-or": b'("a" = "b") or ("2" < "3") and "x" <> "y"',
        "nested": b'((("1" <= "2") and ("b" >= "a")) or (""""" = """""))',
        "range": b'"99999999999" > "-2147483648"',
        "left-over": b'"1" = "1" junk',
    }


def expansions():
    return {
        "chain": b"A=x$B$y\nB=z$C$\nC=end\n$A$ and $B$\n",
        "self": b"A=$A$\nB=$B$$A$\n$B$\n",
        "paths": b"DIR=C:\\\\Program Files\\\\\nFILE=$DIR$a\\\\b.txt\n\\\\\\\\server\\\\share\\\\$FILE$\n",
        "constants": b"#NAME=#OTHER#-$V$\n#OTHER=o\nV=v\n#NAME# and #other#\n",
        "quotes": b'Q=say "hi"\\\n"$Q$" $Q$ $$ $UNKNOWN$\n',
    }


def extraction_jobs():
    # The job as the engine hands it to its child: the mark, the flags, then length-prefixed
    # UTF-8 texts (archive, password, destination) and the item count with the items.
    def number(value):
        return struct.pack("<I", value)

    def text(value):
        data = value.encode("utf-8")
        return number(len(data)) + data

    def job(flags, archive, password, destination, items):
        out = b"ZXJ1" + number(flags) + text(archive) + text(password) + text(destination)
        return out + number(len(items)) + b"".join(text(i) for i in items)

    return {
        "plain": job(0, "C:\\media\\setup.7z", "secret", "C:\\target\\", []),
        "items": job(3, "C:\\a.7z", "p\u00e4ss", "C:\\d\\", ["a.txt", "sub\\b.txt"]),
        "short": b"ZXJ1" + number(1) + number(40) + b"C:\\a",
    }


def archives():
    out = {}
    if not shutil.which("7zz"):
        print("7zz not found: no archive seeds", file=sys.stderr)
        return out
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "src")
        os.makedirs(os.path.join(src, "dir", "sub"))
        with open(os.path.join(src, "a.txt"), "wb") as f:
            f.write(b"hello " * 8)
        with open(os.path.join(src, "dir", "sub", "b.bin"), "wb") as f:
            f.write(bytes(range(64)))
        os.makedirs(os.path.join(src, "empty"))
        cases = {
            "lzma2": ["-m0=lzma2", "-mx=1"],
            "copy": ["-m0=copy"],
            "solid-off": ["-ms=off", "-mx=1"],
            "encrypted-data": ["-pfuzz", "-mx=1"],
        }
        for name, options in cases.items():
            target = os.path.join(work, name + ".7z")
            subprocess.run(["7zz", "a", "-bd", "-y", *options, target, "a.txt", "dir", "empty"], cwd=src,
                           check=True, stdout=subprocess.DEVNULL)
            with open(target, "rb") as f:
                out[name] = f.read()
    return out


def html_pages():
    deep_tables = "<table><tr><td>x" * 30
    return {
        "readme": (b"<html><head><title>Read me</title><meta charset=utf-8></head><body bgcolor=#FFFFE0>"
                   b"<h1>Sample</h1><p>Caf\xc3\xa9 &amp; more&nbsp;text<br>line<p align=center><b>bold <i>both</b>"
                   b" it</i><hr width=50% size=3><ul><li>one<li>two<ol start=3><li>three</ol></ul>"
                   b"<pre>a\tb\n  c</pre><a href=\"next.htm#end\">next</a> <a name=end>end</a></body></html>"),
        "table": (b"<table border=2 cellpadding=3 cellspacing=1 width=80%><tr><th>a<th colspan=2>b"
                  b"<tr><td bgcolor=red valign=top>c<br>d<td width=40>e<td><img src=logo.png width=20></table>"),
        "refresh": (b"<meta http-equiv=\"refresh\" content=\"2; url=file:///C|/setup/page%202.htm\">"
                    b"<title>Wait</title><font face='Arial' size=+2 color=navy>moving on</font>"),
        "broken": (b"<p <b>unclosed <a href='x>y</a> &#x1F600; &#99999999; &copy2024 <!-- never"),
        "nested": deep_tables.encode(),
        "charset": b"<meta http-equiv=Content-Type content='text/html; charset=windows-1251'>\xc0\xe1\xe2",
    }


READERS = {
    "CompiledScript": compiled_scripts,
    "DefinitionFile": definition_files,
    "Picture": pictures,
    "ImageList": image_lists,
    "TreeNodes": tree_nodes,
    "LanguageFile": language_files,
    "StateFile": state_files,
    "SavedProperties": saved_properties,
    "HashTableStream": hash_table_streams,
    "Expression": expressions,
    "VariableExpansion": expansions,
    "ExtractionJob": extraction_jobs,
    "ArchiveExtraction": archives,
    "HtmlPage": html_pages,
}


def main(argv):
    corpus = argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus")
    for reader, make in READERS.items():
        folder = os.path.join(corpus, reader)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))
        for name, data in make().items():
            with open(os.path.join(folder, "seed-" + name + ".bin"), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
