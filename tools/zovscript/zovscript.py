#!/usr/bin/env python3
"""Writer of compiled setup scripts for zovstub, for the tests and the sample setup.

A compiled script is UTF-8 text with CR LF line ends (optionally after a byte-order mark):
a fixed sequence of sections, each ended by a line "$", and single lines, in this order:

     1 section  statement names             15 section  web media block per statement
     2 section  statement GUIDs             16 line     layout code
     3 section  parameter groups            17 section  component sizes (name, size)
     4 section  statement flags ("" / "C")  18 line     revision code
     5 line     product code                19 section  file triples
     6 line     title                       20 line     "TRUE" when the language choice is offered
     7 section  plug-in statement names     21 line     default language
     8 line     publisher                   22 section  command header index (id, index)
     9 line     contact                     23 section  build constants (name, value)
    10 line     help link                  24 line     code page
    11 line     update information link     25 section  source lines ("file*line")
    12 line     comments                    26 line     total size
    13 line     version                     27 section  file header groups
    14 section  web media block records (name, stored value)

Python use:

    s = Script(title="Sample")
    st = s.add("Set Variable", "TARGETDIR", "C:\\\\X")
    s.add("Display Dialog", "Welcome", "MODAL", "", flags="C")
    data = s.compile()                        # bytes of the compiled script
    build_setup(engine_dir, out_dir, "setup", s, res_files={"Welcome.dfm": b"..."})

A parameter that is a lone "$" is written as "$DOLLAR$" (the engine turns it back); a
parameter that is itself "$DOLLAR$" or "$WILD_DOLLAR$" (any letter case) cannot be expressed
and raises ScriptError, as does any line holding a line break, and a section line "$".

Text form (parse_text / load_text), one item per line:

    # a comment (a line whose first non-blank character is "#", outside parameters)
    title: Sample Product            header lines, before the first statement:
    publisher: Example Ltd           title publisher contact help-link update-link comments
    version: 1.0                     version product-code revision-code layout
    const SINGLEINSTANCE = TRUE      language-choice (true/false) default-language code-page
    plugin: MyPlugin Statement       total-size bom (true/false)
    web-media: Block1 = stored value
    web-block: Block1 = <sha256 or -> key   (the record in the engine's stored form)
    component: Main = 1024           (the first pair "ZOVA-PREDEF-COMPONENT" is added when absent)
    file: OFFLINE | app\\a.txt | OFFLINE\\1\\
    command-header: 0000ABCD = 3
    file-header: 0000ABCD = OFFLINE\\0000ABCD\\1\\a.txt
    file-group: 0000ABCD = files\\a.txt | sub, files\\b.txt |
                                     one group of a command: pairs of a source path below the
                                     data folder and its value (a subfolder, a display name, ...)

    Set Variable                     a statement: its name at the start of a line
        TARGETDIR                    its parameters: indented lines, text trimmed
        | C:\\X                       or after "|" (one blank after it dropped, the rest kept)
        |                            an empty parameter
    // Display Dialog                a leading "//" gives the statement the flag "C"
        Welcome
    Apply Changes [guid={...}, media=Block1, source=main.zsf*12, flags=C]

Statement options in brackets at the end of the line: guid, media (web media block), source
("file*line"), flags. A statement's default source is the text file's name and the zero-based
line of its name. Blank lines are ignored.

Command line:

    zovscript.py build --engine <bin> --out <dir> --name <name> <script.txt> [--res-dir <dir>]
    zovscript.py compile <script.txt> -o <file>
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

PREDEF_COMPONENT = "ZOVA-PREDEF-COMPONENT"
_BOM = b"\xef\xbb\xbf"


class ScriptError(ValueError):
    """A script that cannot be written in the compiled format."""


def new_guid():
    """A fresh GUID text in braces, upper case, as the authoring tool writes them."""
    return "{" + str(uuid.uuid4()).upper() + "}"


class Statement:
    def __init__(self, index, name, params, flags, guid, source, media_block):
        self.index = index
        self.name = name
        self.params = list(params)
        self.flags = flags
        self.guid = guid
        self.source = source          # (file, zero-based line)
        self.media_block = media_block

    def __repr__(self):
        return "Statement(%d, %r, %r)" % (self.index, self.name, self.params)


class Script:
    """The readable form of a compiled script; compile() gives its bytes."""

    def __init__(self, title="Test Setup", **values):
        self.product_code = new_guid()
        self.title = title
        self.publisher = ""
        self.contact = ""
        self.help_link = ""
        self.update_link = ""
        self.comments = ""
        self.version = "1.0.0"
        self.layout_code = 1
        self.revision_code = new_guid()
        self.language_choice = False
        self.default_language = "English"
        self.code_page = 1252
        self.total_size = 0
        self.bom = False
        self.plugins = []            # plug-in statement names
        self.web_media_blocks = []   # (name, stored value)
        self.component_sizes = []    # (name, size); PREDEF_COMPONENT is put first when absent
        self.file_triples = []       # (source root, relative path, target folder)
        self.command_headers = []    # (command id, statement index)
        self.constants = []          # (name, value), in order
        self.file_headers = []       # (command id, packed file path)
        self.file_groups = []        # (command id, [(source path, value), ...])
        self.statements = []
        for key, value in values.items():
            if not hasattr(self, key):
                raise TypeError("unknown script value %r" % key)
            setattr(self, key, value)

    # ---- building -------------------------------------------------------------------
    def add(self, name, *params, flags="", guid=None, source=None, media_block=""):
        """Appends a statement; returns it (its .index and .guid serve later statements)."""
        index = len(self.statements)
        if source is None:
            source = ("setup.zsf", index)
        st = Statement(index, name, [str(p) for p in params], flags, guid or new_guid(),
                       source, media_block)
        self.statements.append(st)
        return st

    def const(self, name, value):
        self.constants.append((name, str(value)))

    def add_plugin(self, name):
        self.plugins.append(name)

    def add_web_media_block(self, name, stored_value):
        self.web_media_blocks.append((name, stored_value))

    def add_media_block(self, name, key="", sha256=None):
        """The record of a web media block: its key and, when given, its bytes' SHA-256."""
        self.add_web_media_block(name, scramble_media_value(key, sha256))

    def add_component(self, name, size=0):
        self.component_sizes.append((name, size))

    def add_file_triple(self, root, path, target):
        self.file_triples.append((root, path, target))

    def add_command_header(self, command_id, statement_index):
        self.command_headers.append((command_id, statement_index))

    def add_file_header(self, command_id, packed_path):
        self.file_headers.append((command_id, packed_path))

    def add_file_group(self, command_id, pairs):
        """The files of one command as a single group: pairs (source path below the data
        folder, value); the value is the subfolder of "Install Files", the display name of
        "Install Assembly", the setup library of "Install ODBC Driver"."""
        self.file_groups.append((command_id, [_tuple(p, 2, "file group pair") for p in pairs]))

    # ---- writing --------------------------------------------------------------------
    def lines(self, reverse_groups=False):
        """The compiled script as a list of lines (tests may alter them before encode_lines)."""
        out = []

        def section(items, what, params=False):
            for item in items:
                text = _check_line(str(item), what)
                if params:
                    text = _dollar_param(text, what)
                elif text == "$":
                    raise ScriptError("%s: a line \"$\" would end the section" % what)
                out.append(text)
            out.append("$")

        def single(value, what):
            out.append(_check_line(str(value), what))

        sts = self.statements
        section([s.name for s in sts], "statement name")
        section([s.guid for s in sts], "statement GUID")
        groups = []
        for s in sts:
            if s.params:
                groups.append([s.guid] + s.params)
        if reverse_groups:
            groups.reverse()
        out_groups = []
        for g in groups:
            out_groups.append(_check_line(g[0], "statement GUID"))
            for p in g[1:]:
                out_groups.append(_dollar_param(_check_line(p, "parameter"), "parameter"))
        out.extend(out_groups)
        out.append("$")
        section([s.flags for s in sts], "statement flag")
        single(self.product_code, "product code")
        single(self.title, "title")
        section(self.plugins, "plug-in name")
        single(self.publisher, "publisher")
        single(self.contact, "contact")
        single(self.help_link, "help link")
        single(self.update_link, "update link")
        single(self.comments, "comments")
        single(self.version, "version")
        section(_pairs(self.web_media_blocks), "web media block")
        section([s.media_block for s in sts], "statement media block")
        single(int(self.layout_code), "layout code")
        sizes = list(self.component_sizes)
        if not sizes or sizes[0][0] != PREDEF_COMPONENT:
            sizes.insert(0, (PREDEF_COMPONENT, 0))
        section(_pairs(sizes), "component size")
        single(self.revision_code, "revision code")
        section([x for t in self.file_triples for x in _tuple(t, 3, "file triple")], "file triple")
        # A text is written as given, so that tests can check the engine's exact comparison.
        choice = self.language_choice
        if not isinstance(choice, str):
            choice = "TRUE" if choice else "FALSE"
        single(choice, "language choice")
        single(self.default_language, "default language")
        section(_pairs(self.command_headers), "command header")
        section(_pairs(self.constants), "build constant")
        single(int(self.code_page), "code page")
        section(["%s*%s" % (s.source[0], s.source[1]) for s in sts], "source line")
        single(int(self.total_size), "total size")
        headers = []
        for cid, path in self.file_headers:
            headers += [cid, "NEWHEADER", path, ""]
        for cid, pairs in self.file_groups:
            headers += [cid, "NEWHEADER"] + [x for pair in pairs for x in pair]
        section(headers, "file header")
        return out

    def compile(self, reverse_groups=False):
        """Bytes of the compiled script."""
        return encode_lines(self.lines(reverse_groups), self.bom)


def scramble_media_value(key, sha256=None):
    """The stored value of a web media block record, as the engine unscrambles it: "ZV1:" and
    the hexadecimal digits of the form byte (1 with a hash, 0 without), the SHA-256's 32 bytes
    and the key's UTF-8, byte i XOR (0xA5 + 31 i) modulo 256."""
    digest = b""
    if sha256:
        try:
            digest = bytes.fromhex(sha256)
        except ValueError:
            digest = b""
        if len(digest) != 32:
            raise ScriptError("a block's SHA-256 is 64 hexadecimal digits: %r" % sha256)
    data = bytes([1 if digest else 0]) + digest + key.encode("utf-8")
    return "ZV1:" + bytes(b ^ ((0xA5 + 31 * i) & 0xFF) for i, b in enumerate(data)).hex().upper()


def encode_lines(lines, bom=False):
    data = "".join(line + "\r\n" for line in lines).encode("utf-8")
    return (_BOM + data) if bom else data


def _check_line(text, what):
    if "\r" in text or "\n" in text:
        raise ScriptError("%s %r holds a line break" % (what, text))
    return text


def _dollar_param(text, what):
    upper = text.upper()
    if upper in ("$DOLLAR$", "$WILD_DOLLAR$"):
        raise ScriptError("%s %r cannot be expressed: the engine reads it as \"$\"" % (what, text))
    return "$DOLLAR$" if text == "$" else text


def _pairs(items):
    out = []
    for item in items:
        out += [str(x) for x in _tuple(item, 2, "pair")]
    return out


def _tuple(item, n, what):
    if len(item) != n:
        raise ScriptError("a %s needs %d values: %r" % (what, n, item))
    return [str(x) for x in item]


# ---- text form ------------------------------------------------------------------------
_HEADER_KEYS = {
    "title": "title", "publisher": "publisher", "contact": "contact",
    "help-link": "help_link", "update-link": "update_link", "comments": "comments",
    "version": "version", "product-code": "product_code", "revision-code": "revision_code",
    "layout": "layout_code", "language-choice": "language_choice",
    "default-language": "default_language", "code-page": "code_page",
    "total-size": "total_size", "bom": "bom",
}
_INT_KEYS = {"layout_code", "code_page", "total_size"}
_BOOL_KEYS = {"language_choice", "bom"}


def _bool(text, where):
    t = text.strip().lower()
    if t in ("true", "yes", "1"):
        return True
    if t in ("false", "no", "0", ""):
        return False
    raise ScriptError("%s: %r is no boolean" % (where, text))


def _split_eq(text, where):
    if "=" not in text:
        raise ScriptError("%s: expected NAME = VALUE" % where)
    name, value = text.split("=", 1)
    return name.strip(), value.strip()


def _statement_options(text, where):
    """Splits 'Name [k=v, ...]' into the name and its options."""
    stripped = text.rstrip()
    if stripped.endswith("]") and " [" in stripped:
        at = stripped.rindex(" [")
        name, body = stripped[:at].rstrip(), stripped[at + 2:-1]
        opts = {}
        for part in body.split(","):
            if not part.strip():
                continue
            k, v = _split_eq(part, where)
            k = k.lower()
            if k not in ("guid", "media", "source", "flags"):
                raise ScriptError("%s: unknown statement option %r" % (where, k))
            opts[k] = v
        return name, opts
    return stripped, {}


def parse_text(text, file_name="setup.zsf", script=None):
    """Parses the text form into a Script (a new one unless one is given)."""
    s = script or Script()
    current = None
    in_statements = False
    for number, raw in enumerate(text.splitlines()):
        where = "%s line %d" % (file_name, number + 1)
        if not raw.strip():
            continue
        indented = raw[0] in " \t"
        body = raw.strip()
        if indented:
            if current is None:
                if body.startswith("#"):
                    continue
                raise ScriptError("%s: a parameter without a statement" % where)
            raw_body = raw.lstrip(" \t")
            if raw_body.startswith("|"):
                value = raw_body[1:]
                if value.startswith(" "):
                    value = value[1:]
            else:
                value = body
            current.params.append(value)
            continue
        if body.startswith("#"):
            continue
        if not in_statements:
            if body.startswith("const ") or body.startswith("const\t"):
                name, value = _split_eq(body[6:], where)
                s.const(name, value)
                continue
            if ":" in body and not body.startswith("//"):
                key, value = body.split(":", 1)
                key = key.strip().lower()
                value = value.strip()
                if key in _HEADER_KEYS:
                    attr = _HEADER_KEYS[key]
                    if attr in _INT_KEYS:
                        try:
                            value = int(value)
                        except ValueError:
                            raise ScriptError("%s: %s needs a number" % (where, key)) from None
                    elif attr in _BOOL_KEYS:
                        value = _bool(value, where)
                    setattr(s, attr, value)
                    continue
                if key == "plugin":
                    s.add_plugin(value)
                    continue
                if key == "web-media":
                    s.add_web_media_block(*_split_eq(value, where))
                    continue
                if key == "web-block":
                    name, rest = _split_eq(value, where)
                    digest, _, block_key = rest.partition(" ")
                    s.add_media_block(name, block_key, None if digest == "-" else digest)
                    continue
                if key == "component":
                    name, size = _split_eq(value, where)
                    s.add_component(name, size)
                    continue
                if key == "file":
                    parts = [p.strip() for p in value.split("|")]
                    if len(parts) != 3:
                        raise ScriptError("%s: file needs ROOT | PATH | TARGET" % where)
                    s.add_file_triple(*parts)
                    continue
                if key == "command-header":
                    s.add_command_header(*_split_eq(value, where))
                    continue
                if key == "file-header":
                    s.add_file_header(*_split_eq(value, where))
                    continue
                if key == "file-group":
                    cid, body = _split_eq(value, where)
                    pairs = []
                    for item in body.split(","):
                        path, _, val = item.partition("|")
                        pairs.append((path.strip(), val.strip()))
                    s.add_file_group(cid, pairs)
                    continue
        in_statements = True
        flags = ""
        if body.startswith("//"):
            flags = "C"
            body = body[2:].strip()
        name, opts = _statement_options(body, where)
        if not name:
            raise ScriptError("%s: a statement without a name" % where)
        source = (file_name, number)
        if "source" in opts:
            f, _, line = opts["source"].rpartition("*")
            if not f:
                raise ScriptError("%s: source needs FILE*LINE" % where)
            source = (f, line)
        current = s.add(name, flags=opts.get("flags", flags), guid=opts.get("guid"),
                        source=source, media_block=opts.get("media", ""))
    return s


def load_text(path):
    with open(path, encoding="utf-8-sig") as f:
        return parse_text(f.read(), os.path.basename(path))


# ---- setups ---------------------------------------------------------------------------
def _7zz():
    exe = shutil.which("7zz")
    if not exe:
        raise RuntimeError("7zz (Debian package 7zip) is needed to make .res archives")
    return exe


def make_archive(path, files, password=None):
    """Writes a 7z archive at path from a dict {relative path: bytes} or a folder."""
    path = os.path.abspath(path)
    if os.path.exists(path):
        os.remove(path)
    with tempfile.TemporaryDirectory(prefix="zovres") as work:
        if isinstance(files, (str, os.PathLike)):
            root = os.fspath(files)
        else:
            root = os.path.join(work, "content")
            os.makedirs(root)
            for rel, data in files.items():
                target = os.path.join(root, *rel.replace("\\", "/").split("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data.encode("utf-8") if isinstance(data, str) else data)
        cmd = [_7zz(), "a", "-t7z", "-bd", "-y", "-mx=1", path, "."]
        if password:
            cmd.insert(2, "-p" + password)
        subprocess.run(cmd, cwd=root, check=True, stdout=subprocess.DEVNULL)
    return path


def build_setup(engine_dir, out_dir, name, script, res_files=None, res_password=None,
                res="archive", append_script=True, extra=None):
    """Makes a setup in out_dir: <name>.exe (the engine with the script appended), zov.lib
    and <name>.res. Returns the path of the executable.

    script      a Script, the text form (str), or the compiled bytes
    res_files   dict {relative path: bytes or str} or a folder for the .res; None = empty
    res         "archive" (default), "none" (no .res) or "corrupt" (bytes 7-Zip rejects)
    append_script  False leaves the engine without a script
    extra       dict {relative path: bytes or str} of further files beside the executable
                (setup.bmp, <name>.msi, data\\...)
    """
    os.makedirs(out_dir, exist_ok=True)
    exe = os.path.join(out_dir, name + ".exe")
    with open(os.path.join(engine_dir, "zovstub.exe"), "rb") as f:
        image = f.read()
    if append_script:
        if isinstance(script, Script):
            data = script.compile()
        elif isinstance(script, str):
            data = parse_text(script).compile()
        elif isinstance(script, (bytes, bytearray)):
            data = bytes(script)
        else:
            raise TypeError("script must be a Script, text or bytes")
        image += data
    with open(exe, "wb") as f:
        f.write(image)
    shutil.copyfile(os.path.join(engine_dir, "zov.lib"), os.path.join(out_dir, "zov.lib"))
    res_path = os.path.join(out_dir, name + ".res")
    if os.path.exists(res_path):
        os.remove(res_path)
    if res == "archive":
        make_archive(res_path, res_files if res_files is not None else {}, res_password)
    elif res == "corrupt":
        with open(res_path, "wb") as f:
            f.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + b"\x5a" * 200)
    elif res != "none":
        raise ValueError("res must be 'archive', 'none' or 'corrupt'")
    for rel, data in (extra or {}).items():
        target = os.path.join(out_dir, *rel.replace("\\", "/").split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
    return exe


def main(argv=None):
    ap = argparse.ArgumentParser(description="Compiles setup scripts for zovstub.")
    sub = ap.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="make a setup: <name>.exe, zov.lib, <name>.res")
    b.add_argument("--engine", required=True, help="folder of zovstub.exe and zov.lib")
    b.add_argument("--out", required=True, help="folder of the setup")
    b.add_argument("--name", required=True, help="name of the setup executable, without .exe")
    b.add_argument("--res-dir", help="folder whose contents go into the .res archive")
    b.add_argument("script", help="script in the text form")
    c = sub.add_parser("compile", help="write the compiled script only")
    c.add_argument("script")
    c.add_argument("-o", "--output", required=True)
    args = ap.parse_args(argv)
    try:
        script = load_text(args.script)
        if args.command == "compile":
            with open(args.output, "wb") as f:
                f.write(script.compile())
        else:
            exe = build_setup(args.engine, args.out, args.name, script, res_files=args.res_dir)
            print(exe)
    except ScriptError as e:
        print("zovscript: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
