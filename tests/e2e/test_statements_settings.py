"""Statements on INI files, XML files and the environment run by the real engine in silent
runs, one script per family: Get INI File Settings over a fixture with an empty key; Get XML
File Settings and Evaluate XPath Query checked by the script itself; Edit XML File over a
table of fixtures, each file compared after parsing on the host; the build-time Edit INI File
and Set Environment in Windows Installer mode, which hand their values to the package and
change nothing themselves. The fixtures lie in folders with blanks and non-ASCII letters."""

import os
import unittest
import xml.etree.ElementTree as ET

from stmtcheck import CheckScript, run_all
from zovtest import ZovTestCase, reg_query, wine_path

FOLDER = "Einstellungen \u00e4\u00f6 \u00e9t\u00e9"

INI = ("[Main]\r\nKey=Value with blanks\r\n=nameless\r\nEmpty=\r\n"
       "[\u00c4rger]\r\nSch\u00fcssel=gr\u00fc\u00df\r\n")

ITEMS = ('<?xml version="1.0" encoding="UTF-8"?>\r\n'
         '<config><item id="1">a</item><item id="2">b</item><other/><item id="2">b</item></config>')

READ = ('<?xml version="1.0" encoding="ISO-8859-1"?>\r\n'
        '<config><item id="1">\xe9t\xe9</item><item>b</item><item id="3">c</item>'
        '<group name="g1"><v>1</v></group><group name="g2"><v>2</v></group></config>')

EDITS = [
    # name, fixture (None: no file), p2 to p10, expected document (None: the file is unchanged)
    ("new file", None,
     ["UTF-8", "0", "config\\group\\entry", "$V$", '"id,5","name,$V$"', "0", "FALSE", "FALSE", "FALSE"],
     '<config><group><entry id="5" name="expanded">expanded</entry></group></config>'),
    ("mode 0 last match", ITEMS,
     ["UTF-8", "0", "config\\item", "z", '"id,9","new,x"', "0", "FALSE", "FALSE", "FALSE"],
     '<config><item id="1">a</item><item id="2">b</item><other/><item id="9" new="x">z</item></config>'),
    ("mode 0 all matches", ITEMS,
     ["UTF-8", "2", "config\\item", "", '"id,9"', "0", "TRUE", "FALSE", "FALSE"],
     '<config><item id="9">a</item><item id="9">b</item><other/><item id="9">b</item></config>'),
    ("mode 1 existing attributes only", ITEMS,
     ["UTF-8", "0", "config\\item", "t", '"id,7","new,x"', "1", "TRUE", "FALSE", "FALSE"],
     '<config><item id="7">t</item><item id="7">t</item><other/><item id="7">t</item></config>'),
    ("mode 1 other root", ITEMS,
     ["UTF-8", "0", "settings\\item", "t", "", "1", "FALSE", "FALSE", "FALSE"], None),
    ("mode 2 adds", ITEMS,
     ["UTF-8", "0", "config\\item", "c", '"id,3"', "2", "FALSE", "FALSE", "FALSE"],
     '<config><item id="1">a</item><item id="2">b</item><other/><item id="2">b</item>'
     '<item id="3">c</item></config>'),
    ("mode 2 equal element there", ITEMS,
     ["UTF-8", "0", "config\\item", "b", '"id,2"', "2", "TRUE", "FALSE", "FALSE"], None),
    ("mode 3 last passing", ITEMS,
     ["UTF-8", "0", "config\\item", "b", '"id,2"', "3", "FALSE", "FALSE", "FALSE"],
     '<config><item id="1">a</item><item id="2">b</item><other/></config>'),
    ("mode 3 all passing", ITEMS,
     ["UTF-8", "0", "config\\item", "b", '"id,2"', "3", "TRUE", "FALSE", "FALSE"],
     '<config><item id="1">a</item><other/></config>'),
    ("mode 4 every attribute", '<config><item id="1" n="x">a</item><item id="2">b</item></config>',
     ["UTF-8", "0", "config\\item", "", "", "4", "TRUE", "FALSE", "FALSE"],
     '<config><item>a</item><item>b</item></config>'),
    ("not well-formed", "<config><item>",
     ["UTF-8", "0", "config\\item", "t", "", "0", "FALSE", "FALSE", "FALSE"], None),
    ("colon in names", '<c:config xmlns:c="urn:c"><c:item>a</c:item></c:config>',
     ["UTF-8", "0", "c:config\\c:item", "b", "", "1", "FALSE", "TRUE", "FALSE"],
     '<c:config xmlns:c="urn:c"><c:item>b</c:item></c:config>'),
]


def canonical(element):
    """An element as a comparable value: name, attributes, trimmed text, children."""
    return (element.tag, dict(element.attrib), (element.text or "").strip(),
            [canonical(child) for child in element])


def parsed(data):
    return canonical(ET.fromstring(data))


class SettingsStatementsTest(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.tmp, FOLDER)
        os.makedirs(self.folder)

    def fixture(self, name, text, encoding="utf-8"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(text.encode(encoding))
        return path

    def test_ini_files(self):
        ini = self.fixture("app settings.ini", INI, "utf-16")
        untouched = self.fixture("edited.ini", "[S]\r\nK=old\r\n")
        c = CheckScript("INI statements")
        c.add("Set Variable", "F", wine_path(ini))
        c.add("Get INI File Settings", "R", "$F$", "Main", "Key")
        c.expect("R", "Value with blanks", "a value with blanks")
        c.add("Get INI File Settings", "R", "$F$", "main", "KEY")
        c.expect("R", "Value with blanks", "section and key without regard to case")
        c.add("Get INI File Settings", "R", "$F$", "\u00c4rger", "Sch\u00fcssel")
        c.expect("R", "gr\u00fc\u00df", "non-ASCII section, key and value")
        c.add("Get INI File Settings", "R", "$F$", "Main", "")
        c.expect("R", "", "an empty key gives nothing, not the list of keys")
        c.add("Get INI File Settings", "R", "$F$", "", "Key")
        c.expect("R", "", "an empty section gives nothing")
        c.add("Get INI File Settings", "R", "$F$", "Main", "Missing")
        c.expect("R", "", "a missing key")
        c.add("Get INI File Settings", "R", "$F$.none", "Main", "Key")
        c.expect("R", "", "a missing file")
        # Windows Installer mode: the package edits the file, not the statement.
        c.add("Set Variable", "DIR", wine_path(self.folder) + "\\")
        st = c.add("Edit INI File", "$DIR$", "edited.ini", "0", "S", "K", "new")
        c.script.add_command_header("00001C01", st.index)
        c.add("Get INI File Settings", "R", "$DIR$edited.ini", "S", "K")
        c.expect("R", "old", "Edit INI File in Windows Installer mode leaves the file")
        run_all(self, [(c, "ini", ["/s"], None)])
        with open(untouched, "rb") as f:
            self.assertEqual(f.read(), b"[S]\r\nK=old\r\n")

    def test_xml_reads(self):
        xml = self.fixture("read \u00e9.xml", READ, "latin-1")
        c = CheckScript("XML reads")
        c.add("Set Variable", "F", wine_path(xml))
        c.add("Get XML File Settings", "R", "$F$", "config\\item", "")
        c.expect("R", "c$NEWLINE$b$NEWLINE$\u00e9t\u00e9", "every item, the last one first")
        c.add("Get XML File Settings", "R", "$F$", "config\\item", "id")
        c.expect("R", "3$NEWLINE$1", "only the items that carry the attribute")
        c.add("Get XML File Settings", "R", "$F$", "config\\group\\v", "")
        c.expect("R", "1", "inner levels go on in the first match")
        c.add("Get XML File Settings", "R", "$F$", "other\\item", "")
        c.expect("R", "", "a root of another name")
        c.add("Get XML File Settings", "R", "$F$.none", "config", "")
        c.expect("R", "", "a missing file")
        c.add("Evaluate XPath Query", "$F$", "group[@name='g2'] + v", "R", "3")
        c.expect("R", "2", "the second expression runs in the first node of the first")
        c.add("Evaluate XPath Query", "$F$", "group/@name", "R", "2")
        c.expect("R", "g1$NEWLINE$g2", "values of attributes")
        c.add("Evaluate XPath Query", "$F$", "group", "R", "1")
        c.expect("R", "group$NEWLINE$group", "names")
        c.add("Evaluate XPath Query", "$F$", "group[1]/v", "R", "0")
        c.expect("R", "<v>1</v>", "the XML text")
        c.add("Evaluate XPath Query", "$F$", "item[1]", "R", "3")
        c.expect("R", "\u00e9t\u00e9", "a Latin-1 file's text")
        run_all(self, [(c, "xmlreads", ["/s"], None)])

    def test_xml_edits(self):
        c = CheckScript("XML edits")
        c.add("Set Variable", "V", "expanded")
        files = []
        for n, (name, fixture, params, expected) in enumerate(EDITS):
            path = os.path.join(self.folder, "edit %d \u00e9.xml" % n)
            if fixture is not None:
                self.fixture(os.path.basename(path), fixture)
            files.append(path)
            c.add("Edit XML File", wine_path(path), *params)
        # A backup takes the first free number; the edit follows it.
        backed = self.fixture("backed up.xml", ITEMS)
        self.fixture("backed up.xml.backup. 0", "zero")
        c.add("Edit XML File", wine_path(backed), "UTF-8", "0", "config\\other", "o", "", "0", "FALSE", "FALSE",
              "TRUE")
        # A new file in another encoding carries it in its declaration.
        latin = os.path.join(self.folder, "latin.xml")
        c.add("Edit XML File", wine_path(latin), "ISO-8859-1", "0", "r\\e", "\u00e9", "", "0", "FALSE", "FALSE",
              "FALSE")
        run_all(self, [(c, "xmledits", ["/s"], None)])

        for (name, fixture, _, expected), path in zip(EDITS, files):
            with self.subTest(name):
                if expected is None:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), fixture.encode("utf-8"))
                else:
                    with open(path, "rb") as f:
                        data = f.read()
                    self.assertEqual(parsed(data), parsed(expected), data)
                    if fixture is None:
                        self.assertTrue(data.startswith(b'<?xml version="1.0" encoding="UTF-8"?>'), data)
        with open(backed + ".backup. 1", "rb") as f:
            self.assertEqual(f.read(), ITEMS.encode("utf-8"))
        with open(backed + ".backup. 0", "rb") as f:
            self.assertEqual(f.read(), b"zero")
        with open(backed, "rb") as f:
            self.assertIn(("other", {}, "o", []), parsed(f.read())[3])
        with open(latin, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b'<?xml version="1.0" encoding="ISO-8859-1"?>'), data)
        self.assertEqual(parsed(data), ("r", {}, "", [("e", {}, "\xe9", [])]))

    def test_set_environment_hands_its_value_to_the_package(self):
        name = "ZOV_E2E_ENV_%d" % os.getpid()
        c = CheckScript("Environment")
        st = c.add("Set Environment", name, "$TEMPDIR$", "0", "2", "TRUE", "FALSE")
        c.script.add_command_header("00001E01", st.index)
        c.add("Get Environment", name, "R")
        c.expect("R", "%" + name + "%", "the process environment is left alone")
        run_all(self, [(c, "environment", ["/s"], None)])
        self.assertIsNone(reg_query("HKEY_CURRENT_USER\\Environment", name))

    def test_build_time_statement_without_command_id_ends_the_run(self):
        for statement, params in [("Set Environment", ["N", "v", "0", "2", "TRUE", "FALSE"]),
                                  ("Edit INI File", ["C:\\", "x.ini", "0", "S", "K", "v"])]:
            with self.subTest(statement):
                c = CheckScript(statement)
                c.add(statement, *params)
                exe = self.build(c.finish(), name="noid", folder="noid_" + statement.split()[0])
                self.assertEqual(self.run_engine(exe, ["/s"]), 0)


if __name__ == "__main__":
    unittest.main()
