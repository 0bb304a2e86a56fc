#!/usr/bin/env python3
"""Compiles the text form of a dialog definition into its binary form.

    dfmc.py input.txt output.dfm

The text form is the usual one ("object Name: TClass ... end", "inherited", "inline", child
positions "[n]", integers, floats with the suffixes s/c/d, quoted strings with #nnn codes and
"+" continuations, identifiers, sets [a, b], lists ( ... ), binary { hex }, collections
< item ... end >). The output is the "TPF0" stream behind the 16-bit resource header.
A tool of the tests and the sample setup; the engine only reads the result.
"""
import re
import struct
import sys

VA = dict(Null=0, List=1, Int8=2, Int16=3, Int32=4, Extended=5, String=6, Ident=7, False_=8, True_=9,
          Binary=10, Set=11, LString=12, Nil=13, Collection=14, Single=15, Currency=16, Date=17,
          WString=18, Int64=19, Utf8String=20, Double=21)


class DfmSyntaxError(Exception):
    pass


TOKEN = re.compile(r"""
    (?P<ws>[ \t\r\n]+|//[^\n]*)
  | (?P<string>(?:'(?:[^'\n]|'')*'|\#\$?[0-9A-Fa-f]+)+)
  | (?P<number>[-+]?(?:\$[0-9A-Fa-f]+|\d+\.\d*(?:[eE][-+]?\d+)?[scd]?|\d+(?:[eE][-+]?\d+)[scd]?|\d+[scd]?))
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<punct>[=:\[\](){}<>,+])
""", re.X)


def tokenize(text):
    pos = 0
    out = []
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise DfmSyntaxError("unexpected character at %d: %r" % (pos, text[pos:pos + 10]))
        pos = m.end()
        kind = m.lastgroup
        if kind == "ws":
            continue
        out.append((kind, m.group(kind)))
    out.append(("eof", ""))
    return out


def decode_string(tok):
    out = []
    i = 0
    while i < len(tok):
        if tok[i] == "'":
            j = i + 1
            while True:
                if tok[j] == "'":
                    if j + 1 < len(tok) and tok[j + 1] == "'":
                        out.append("'")
                        j += 2
                        continue
                    break
                out.append(tok[j])
                j += 1
            i = j + 1
        else:  # '#' code
            m = re.match(r"#(\$[0-9A-Fa-f]+|\d+)", tok[i:])
            code = m.group(1)
            out.append(chr(int(code[1:], 16) if code.startswith("$") else int(code)))
            i += m.end()
    return "".join(out)


class Parser:
    def __init__(self, text):
        self.toks = tokenize(text)
        self.i = 0

    def peek(self, k=0):
        return self.toks[self.i + k]

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def expect(self, kind, value=None):
        t = self.next()
        if t[0] != kind or (value is not None and t[1].lower() != value.lower()):
            raise DfmSyntaxError("expected %s %s, got %r" % (kind, value or "", t))
        return t[1]

    def is_word(self, word, k=0):
        t = self.peek(k)
        return t[0] == "ident" and t[1].lower() == word

    def parse_object(self):
        head = self.expect("ident").lower()
        flags = {"object": 0, "inherited": 1, "inline": 4}.get(head)
        if flags is None:
            raise DfmSyntaxError("expected object, inherited or inline, got %r" % head)
        name = ""
        cls = self.expect("ident")
        if self.peek()[0] == "punct" and self.peek()[1] == ":":
            self.next()
            name, cls = cls, self.expect("ident")
        position = None
        if self.peek() == ("punct", "["):
            self.next()
            position = int(self.expect("number"))
            self.expect("punct", "]")
            flags |= 2
        props = []
        children = []
        while not self.is_word("end"):
            if self.is_word("object") or self.is_word("inherited") or self.is_word("inline"):
                if self.peek(1)[0] == "ident":
                    children.append(self.parse_object())
                    continue
            pname = self.expect("ident")
            self.expect("punct", "=")
            props.append((pname, self.parse_value()))
        self.next()
        return dict(flags=flags, position=position, cls=cls, name=name, props=props, children=children)

    def parse_value(self):
        kind, val = self.peek()
        if kind == "string":
            self.next()
            s = decode_string(val)
            while self.peek() == ("punct", "+"):
                self.next()
                s += decode_string(self.expect("string"))
            return ("string", s)
        if kind == "number":
            self.next()
            return parse_number(val)
        if kind == "ident":
            self.next()
            low = val.lower()
            if low == "true":
                return ("true",)
            if low == "false":
                return ("false",)
            if low == "nil":
                return ("nil",)
            return ("ident", val)
        if val == "[":
            self.next()
            names = []
            while self.peek() != ("punct", "]"):
                names.append(self.expect("ident"))
                if self.peek() == ("punct", ","):
                    self.next()
            self.next()
            return ("set", names)
        if val == "(":
            self.next()
            items = []
            while self.peek() != ("punct", ")"):
                items.append(self.parse_value())
            self.next()
            return ("list", items)
        if val == "{":
            self.next()
            hexdigits = []
            while self.peek() != ("punct", "}"):
                t = self.next()
                if t[0] not in ("number", "ident"):
                    raise DfmSyntaxError("bad binary data %r" % (t,))
                hexdigits.append(t[1])
            self.next()
            return ("binary", bytes.fromhex("".join(hexdigits)))
        if val == "<":
            self.next()
            items = []
            while self.peek() != ("punct", ">"):
                self.expect("ident", "item")
                index = None
                if self.peek() == ("punct", "["):
                    self.next()
                    index = int(self.expect("number"))
                    self.expect("punct", "]")
                props = []
                while not self.is_word("end"):
                    pname = self.expect("ident")
                    self.expect("punct", "=")
                    props.append((pname, self.parse_value()))
                self.next()
                items.append((index, props))
            self.next()
            return ("collection", items)
        raise DfmSyntaxError("unexpected %r" % (val,))


def parse_number(val):
    if val.lstrip("+-").startswith("$"):
        sign = -1 if val.startswith("-") else 1
        return ("int", sign * int(val.lstrip("+-")[1:], 16))
    suffix = val[-1] if val[-1] in "scd" else ""
    body = val[:-1] if suffix else val
    if suffix == "" and re.fullmatch(r"[-+]?\d+", body):
        return ("int", int(body))
    return ({"s": "single", "c": "currency", "d": "date", "": "extended"}[suffix], float(body))


def short(name):
    raw = name.encode("utf-8")
    if len(raw) > 255:
        raise DfmSyntaxError("name too long: %s" % name)
    return bytes([len(raw)]) + raw


def extended(x):
    if x == 0:
        return bytes(10)
    import math
    sign = 0x8000 if x < 0 else 0
    m, e = math.frexp(abs(x))  # abs(x) = m * 2**e, 0.5 <= m < 1
    mantissa = int(m * (1 << 64))
    return struct.pack("<QH", mantissa, sign | (e - 1 + 16383))


def write_value(v):
    kind = v[0]
    if kind == "int":
        n = v[1]
        if -128 <= n <= 127:
            return bytes([VA["Int8"]]) + struct.pack("<b", n)
        if -32768 <= n <= 32767:
            return bytes([VA["Int16"]]) + struct.pack("<h", n)
        if -2**31 <= n < 2**31:
            return bytes([VA["Int32"]]) + struct.pack("<i", n)
        return bytes([VA["Int64"]]) + struct.pack("<q", n)
    if kind == "extended":
        return bytes([VA["Extended"]]) + extended(v[1])
    if kind == "single":
        return bytes([VA["Single"]]) + struct.pack("<f", v[1])
    if kind == "date":
        return bytes([VA["Date"]]) + struct.pack("<d", v[1])
    if kind == "currency":
        return bytes([VA["Currency"]]) + struct.pack("<q", round(v[1] * 10000))
    if kind == "string":
        s = v[1]
        if any(ord(c) > 127 for c in s):
            raw = s.encode("utf-16-le")
            return bytes([VA["WString"]]) + struct.pack("<I", len(raw) // 2) + raw
        raw = s.encode("ascii")
        if len(raw) <= 255:
            return bytes([VA["String"], len(raw)]) + raw
        return bytes([VA["LString"]]) + struct.pack("<I", len(raw)) + raw
    if kind == "ident":
        return bytes([VA["Ident"]]) + short(v[1])
    if kind in ("true", "false", "nil"):
        return bytes([VA[{"true": "True_", "false": "False_", "nil": "Nil"}[kind]]])
    if kind == "set":
        return bytes([VA["Set"]]) + b"".join(short(n) for n in v[1]) + b"\0"
    if kind == "list":
        return bytes([VA["List"]]) + b"".join(write_value(i) for i in v[1]) + b"\0"
    if kind == "binary":
        return bytes([VA["Binary"]]) + struct.pack("<I", len(v[1])) + v[1]
    if kind == "collection":
        out = bytes([VA["Collection"]])
        for index, props in v[1]:
            if index is not None:
                out += write_value(("int", index))
            out += bytes([VA["List"]]) + write_props(props)
        return out + b"\0"
    raise DfmSyntaxError("unknown value %r" % (v,))


def write_props(props):
    return b"".join(short(n) + write_value(v) for n, v in props) + b"\0"


def write_object(o):
    out = b""
    if o["flags"]:
        out += bytes([0xF0 | o["flags"]])
        if o["position"] is not None:
            out += write_value(("int", o["position"]))
    out += short(o["cls"]) + short(o["name"]) + write_props(o["props"])
    out += b"".join(write_object(c) for c in o["children"])
    return out + b"\0"


def parse(text):
    p = Parser(text)
    root = p.parse_object()
    p.expect("eof")
    return root


def compile_text(text):
    """The binary form, with the 16-bit resource header, of a text-form definition."""
    root = parse(text)
    stream = b"TPF0" + write_object(root)
    name = root["cls"].upper().encode("ascii", "replace")
    header = b"\xff" + struct.pack("<H", 10) + name + b"\0" + struct.pack("<HI", 0x1030, len(stream))
    return header + stream


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: dfmc.py input.txt output.dfm\n")
        return 2
    with open(argv[1], encoding="utf-8-sig") as f:
        text = f.read()
    try:
        data = compile_text(text)
    except DfmSyntaxError as e:
        sys.stderr.write("%s: %s\n" % (argv[1], e))
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
