"""Text-form definitions compiled by tools/dfmc read back by the engine's reader.

The compiler turns each text into the binary form; the reader's test program, run under
wine64, writes the canonical text of every tree it read; that must equal the canonical text
of the tree the compiler parsed.
"""
import math
import os
import struct
import subprocess
import sys
import unittest

BIN = os.environ.get("ZOV_BIN", "")
WINE_RUN = os.environ.get("ZOV_WINE_RUN", "")
SOURCE = os.environ.get("ZOV_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "dfmc"))
import dfmc  # noqa: E402
from zovtest import ZovTestCase, wine_path  # noqa: E402

SAMPLES = {
    "welcome": r"""
object Welcome: TPoolTemplate
  Left = 0
  Top = -200
  BorderStyle = bsDialog
  Caption = 'Welcome to $PRODUCTNAME$ '#$E4' ''setup'''
  ClientHeight = 359
  ClientWidth = 100000
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = [fsBold, fsItalic]
  GlassFrame.Enabled = True
  GlassFrame.Top = 40
  OldCreateOrder = False
  Ratio = 1.5
  Scale = 0.25s
  Price = 12.5c
  When = 40000.5d
  Big = 5000000000
  Hex = $FF
  PixelsPerInch = 96
  object Label1: TLabel
    Caption = 'A long text that ' +
      'goes on'#13#10'and on'
    Tag = 1
    OnClick = Label1Click
  end
  object Memo1: TMemo
    Lines.Strings = (
      'line one'
      ''
      'line three')
    PopupMenu = nil
  end
  inherited Panel1: TPanel [2]
    object Image1: TImage
      Picture.Data = {
        0A544A504547496D616765
        00FF}
    end
  end
  object Bar: TStatusBar
    Panels = <
      item
        Width = 50
      end
      item [3]
        Text = 'x'
      end>
    Items = <>
  end
end
""",
    "empty": "object X: TForm\nend\n",
    "long": "object F: TForm\n  Caption = '" + "x" * 300 + "'\n  Hint = 'z\u20ac'\nend\n",
}


def esc(s):
    out = []
    raw = s.encode("utf-16-le")
    for i in range(0, len(raw), 2):
        c = raw[i] | (raw[i + 1] << 8)
        ch = chr(c)
        if 32 <= c < 127 and ch not in '"\\':
            out.append(ch)
        else:
            out.append("\\u%04x" % c)
    return '"' + "".join(out) + '"'


def num(x):
    return "%.17g" % x


def dump_value(v):
    kind = v[0]
    if kind == "int":
        return "int:%d" % v[1]
    if kind == "string":
        return "str:" + esc(v[1])
    if kind == "extended":
        m, e = math.frexp(abs(v[1]))
        return "ext:" + num(math.copysign(math.ldexp(int(m * (1 << 64)), e - 64), v[1]))
    if kind == "single":
        return "single:" + num(struct.unpack("<f", struct.pack("<f", v[1]))[0])
    if kind == "date":
        return "date:" + num(v[1])
    if kind == "currency":
        return "cur:%d" % round(v[1] * 10000)
    if kind == "ident":
        return "ident:" + v[1]
    if kind in ("true", "false", "nil"):
        return kind
    if kind == "set":
        return "set:[" + ",".join(v[1]) + "]"
    if kind == "list":
        return "list:(" + " ".join(dump_value(i) for i in v[1]) + ")"
    if kind == "binary":
        return "bin:" + v[1].hex()
    if kind == "collection":
        return "coll:<" + "".join(
            ("" if idx is None else "[%d]" % idx) + "{" + "".join("%s=%s;" % (n, dump_value(x)) for n, x in props) + "}"
            for idx, props in v[1]) + ">"
    raise AssertionError(kind)


def dump_object(o, indent=0):
    pad = "  " * indent
    kind = "inline" if o["flags"] & 4 else "inherited" if o["flags"] & 1 else "object"
    out = "%s%s %s: %s" % (pad, kind, o["name"], o["cls"])
    if o["flags"] & 2:
        out += " [%d]" % o["position"]
    out += "\n"
    for n, v in o["props"]:
        out += "%s  %s = %s\n" % (pad, n, dump_value(v))
    for c in o["children"]:
        out += dump_object(c, indent + 1)
    return out + pad + "end\n"


class CompilerSyntax(unittest.TestCase):
    def test_header_and_signature(self):
        data = dfmc.compile_text(SAMPLES["empty"])
        self.assertEqual(data[:3], b"\xff\x0a\x00")
        self.assertEqual(data[3:9], b"TFORM\x00")
        size = struct.unpack("<I", data[11:15])[0]
        self.assertEqual(size, len(data) - 15)
        self.assertEqual(data[15:19], b"TPF0")

    def test_errors(self):
        for text in ["object X: TForm\n", "object X: TForm\n  A = \nend\n", "thing X: TForm\nend\n",
                     "object X: TForm\n  A = 'unterminated\nend\n"]:
            with self.assertRaises(dfmc.DfmSyntaxError, msg=text):
                dfmc.compile_text(text)


@unittest.skipUnless(BIN and WINE_RUN, "ZOV_BIN and ZOV_WINE_RUN are not set")
class RoundTrip(ZovTestCase):
    def test_text_binary_tree(self):
        work = self.tmp
        for name, text in SAMPLES.items():
            with open(os.path.join(work, name + ".dfm"), "wb") as f:
                f.write(dfmc.compile_text(text))
        env = dict(os.environ, ZOV_DFM_ROUNDTRIP=wine_path(work))
        exe = os.path.join(BIN, "unit_tests.exe")
        r = subprocess.run([WINE_RUN, exe, "--gtest_filter=*CompiledFilesRoundTrip*"], env=env,
                           capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout.decode("utf-8", "replace"))
        for name, text in SAMPLES.items():
            with open(os.path.join(work, name + ".dump"), encoding="utf-8") as f:
                got = f.read()
            self.assertEqual(got, dump_object(dfmc.parse(text)), name)


if __name__ == "__main__":
    unittest.main()
