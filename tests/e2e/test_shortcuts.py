"""Shortcuts, file types and software identification tags end to end under wine64: a silent
native install makes its shortcuts ("Create Shortcut" and "Advertised Shortcut", read back
through IShellLink by the zovlink fixture), its file type (its keys read back with reg.exe) and
the tag files in the product folder and below the common application data; the cached engine's
removal takes all of it away and leaves the links' folder, which still holds a file of its own.
The Windows Installer variant hands the same shortcut and file type to a package as "A" and "P"
properties; Windows Installer makes them from the package's tables.

Wine has no pin verbs and keeps neither link properties nor the run-as flag: the pins and the
options a shortcut asks for find nothing to do or are not kept (the run still completes); the
unit tests show them through a fake shell.
"""

import os
import shutil
import sys
import tempfile
import unittest

import zovtest
from nativesetup import RESULT_CODES, Machine, NativeSetup, add_result_exits
from zovtest import ZOV_BIN, ZOV_SOURCE, Script, ZovTestCase, reg_query, run_wine, wine_path

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "sample"))
import package  # noqa: E402

SW_SHOWMAXIMIZED = 3


def comma_text(items):
    """The engine's comma text of a list: items with blanks, commas or quotes quoted."""
    def one(item):
        if item and not any(c <= " " or c in ',"' for c in item):
            return item
        return '"' + item.replace('"', '""') + '"'
    return ",".join(one(i) for i in items)


def read_link(path):
    """{field: value} of the link file (host path) as IShellLink reads it."""
    proc = run_wine(os.path.join(ZOV_BIN, "zovlink.exe"), [wine_path(path)])
    if proc.returncode != 0:
        raise AssertionError("zovlink could not load %s: %s" % (path, proc.stderr))
    return dict(line.split("=", 1) for line in proc.stdout.splitlines() if "=" in line)


class ShortcutTestCase(ZovTestCase):
    def setUp(self):
        super().setUp()
        self.m = Machine(self)
        self.id = self.m.id
        self.regid = "regid.2026-12.test.zov" + self.id.lower()
        self.type_name = "ZovTest.Doc" + self.id
        self.extension = ".zt" + self.id.lower()
        self.addCleanup(self.forget_file_type)

    def forget_file_type(self):
        for key in (self.type_name, self.extension):
            zovtest.reg_delete("HKCR\\" + key, view="32")


class ShortcutsAndFileTypes(ShortcutTestCase):
    def native_setup(self, target, links):
        setup = NativeSetup(title="Shortcut Test " + self.id, delayed=True, settings={"TARGETDIR": target + "\\"})
        setup.script.const("SWID", self.regid)
        # The sources beside the setup ("/p=" names them for the removal).
        setup.script.layout_code = 3
        setup.install_files(target, [("files\\app.exe", b"not really a program", "")])
        setup.add("Create Shortcut", "$TARGETDIR$\\app.exe|TRUE", "Zov App", links + "|TRUE", "Starts the app",
                  '/x "a b"', "$TARGETDIR$|TRUE", "$TARGETDIR$\\app.ico|TRUE", "2|Trevasko.ZovApp", "1|7X")
        setup.add("Advertised Shortcut", "$TARGETDIR$\\app.exe", "Zov Help", links, "Help of $TITLE$", "",
                  "$TARGETDIR$", "", "0", "1|7")
        verbs = comma_text([comma_text(["open", '"%1"']), comma_text(["print", '/p "%1"'])])
        setup.add("Create File Type", self.type_name, "$TARGETDIR$\\app.exe", "Zov document", "$TARGETDIR$\\app.ico",
                  "1", self.extension, verbs)
        return setup

    def test_native_install_makes_them_and_the_removal_takes_them_away(self):
        target = self.m.winpath("product")
        links = self.m.winpath("links")
        self.m.write("links/own.txt", "the user's")
        setup = self.native_setup(target, links)
        exe = setup.build(self)
        self.addCleanup(zovtest.remove_installed, setup.script.product_code, setup.script.title,
                        setup.data_folder, temp_dir=self.temp)
        code = self.run_engine(exe, ["/s"] + self.log_args("install.log"), timeout=300)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], zovtest.read_setup_log(self.log))

        app = read_link(self.m.path("links", "Zov App.lnk"))
        self.assertEqual(app["target"], target + "\\app.exe")
        self.assertEqual(app["arguments"], '/x "a b"')
        self.assertEqual(app["folder"].rstrip("\\"), target)
        self.assertEqual((app["icon"], app["index"]), (target + "\\app.ico", "2"))
        self.assertEqual(app["description"], "Starts the app")
        # The native engine advertises nothing: the advertised shortcut is a plain one.
        help_link = read_link(self.m.path("links", "Zov Help.lnk"))
        self.assertEqual(help_link["target"], target + "\\app.exe")
        self.assertEqual(help_link["description"], "Help of " + setup.script.title)
        # The show command as the link's header holds it: Wine's link object reads it back as
        # normal whatever the file holds (and so writes it again when a link option re-saves it).
        with open(self.m.path("links", "Zov Help.lnk"), "rb") as f:
            self.assertEqual(f.read()[0x3C], SW_SHOWMAXIMIZED)

        self.assertEqual(reg_query("HKCR\\" + self.type_name, "", view="32"), ("REG_SZ", "Zov document"))
        self.assertEqual(reg_query("HKCR\\" + self.type_name + "\\DefaultIcon", "", view="32"),
                         ("REG_SZ", target + "\\app.ico,1"))
        self.assertEqual(reg_query("HKCR\\" + self.extension, "", view="32"), ("REG_SZ", self.type_name))
        self.assertEqual(reg_query("HKCR\\" + self.type_name + "\\Shell\\open\\Command", "", view="32"),
                         ("REG_SZ", '"%s\\app.exe" "%%1"' % target))
        self.assertEqual(reg_query("HKCR\\" + self.type_name + "\\Shell\\print\\Command", "", view="32"),
                         ("REG_SZ", '"%s\\app.exe" /p "%%1"' % target))

        tag_name = self.regid + "_" + setup.script.title + ".swidtag"
        regid_folder = os.path.join(zovtest.wine_prefix(), "drive_c", "ProgramData", self.regid)
        self.addCleanup(shutil.rmtree, regid_folder, True)
        for folder in (self.m.path("product"), regid_folder):
            with open(os.path.join(folder, tag_name), "rb") as f:
                tag = f.read()
            self.assertTrue(tag.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'), tag)
            self.assertIn(b"<swid:product_title>" + setup.script.title.encode() + b"</swid:product_title>", tag)
            self.assertIn(b"<swid:regid>" + self.regid.encode() + b"</swid:regid>", tag)

        cached = zovtest.cached_engine(setup.script.title)
        code = self.run_engine(cached, ["REMOVE=TRUE", "MODIFY=FALSE", "/s",
                                        "/p=" + wine_path(setup.data_folder) + "\\"] + self.log_args("remove.log"),
                               timeout=300, limited=True)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], zovtest.read_setup_log(self.log))
        self.assertEqual(sorted(os.listdir(self.m.path("links"))), ["own.txt"])
        for key in (self.type_name, self.extension):
            self.assertIsNone(reg_query("HKCR\\" + key, view="32"), key)
        self.assertFalse(os.path.exists(self.m.path("product")))
        self.assertFalse(os.path.exists(regid_folder))


# The command ids of the Windows Installer variant's statements.
SHORTCUT_COMMAND = "5C0E7101"
FILE_TYPE_COMMAND = "5C0E7102"


def shortcut_package_source(product_code, title, key):
    """A package whose shortcut and file type are the parts of the two statements: switched on by
    "A" + id (component conditions, added by msibuild), the shortcut's folder the directory
    "P" + id + "_1" (its property gives the path), its target and arguments the properties 2 and 3,
    its working folder the directory of property 4; the file type's keys named and filled from its
    properties 1 to 5."""
    a = package.quoteattr
    sc, ft = SHORTCUT_COMMAND, FILE_TYPE_COMMAND
    return r"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=%(code)s Name=%(title)s Language="1033" Version="1.0.0" Manufacturer="Trevasko Test" UpgradeCode="%(upgrade)s">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Property Id="A%(sc)s" Value="FALSE"/>
    <Property Id="A%(ft)s" Value="FALSE"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="P%(sc)s_4" Name="Work"/>
      <Directory Id="P%(sc)s_1" Name="Links">
        <Component Id="Links" Guid="%(g1)s">
          <Shortcut Id="App" Name="Zov App" Target="[P%(sc)s_2]" Arguments="[P%(sc)s_3]" WorkingDirectory="P%(sc)s_4" Description="Starts the app"/>
          <RegistryValue Root="HKLM" Key=%(key)s Name="Links" Value="1" Type="integer" KeyPath="yes"/>
        </Component>
        <Component Id="FileType" Guid="%(g2)s">
          <RegistryValue Root="HKCR" Key="[P%(ft)s_1]" Value="[P%(ft)s_3]" Type="string"/>
          <RegistryValue Root="HKCR" Key="[P%(ft)s_1]\DefaultIcon" Value="[P%(ft)s_4],[P%(ft)s_5]" Type="string"/>
          <RegistryValue Root="HKCR" Key="[P%(ft)s_1]\Shell\open\Command" Value="&quot;[P%(ft)s_2]&quot; &quot;%%1&quot;" Type="string"/>
          <RegistryValue Root="HKLM" Key=%(key)s Name="FileType" Value="1" Type="integer" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Product" Level="1"><ComponentRef Id="Links"/><ComponentRef Id="FileType"/></Feature>
  </Product>
</Wix>
""" % {"code": a(product_code), "title": a(title), "upgrade": package._guid(product_code, 0x200), "sc": sc,
       "ft": ft, "key": a(key), "g1": package._guid(product_code, 0x100), "g2": package._guid(product_code, 0x101)}


def build_shortcut_package(out_path, product_code, revision_code, title, key):
    work = tempfile.mkdtemp(prefix="zov-shortcut-package-")
    try:
        with open(os.path.join(work, "product.wxs"), "w", encoding="utf-8") as f:
            f.write(shortcut_package_source(product_code, title, key))
        package._run(["wixl", "-a", "x86", "-o", "product.msi", "product.wxs"], work)
        for component, command in (("Links", SHORTCUT_COMMAND), ("FileType", FILE_TYPE_COMMAND)):
            package._run(["msibuild", "product.msi", "-q", "UPDATE `Component` SET `Condition`='A%s = \"TRUE\"' "
                          "WHERE `Component`='%s'" % (command, component)], work)
        package._run(["msibuild", "product.msi", "-s", title, "Trevasko Test", "Intel;1033", revision_code], work)
        shutil.copyfile(os.path.join(work, "product.msi"), out_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


class ShortcutsThroughWindowsInstaller(ShortcutTestCase):
    def test_windows_installer_install_makes_them_from_the_properties_and_the_removal_takes_them_away(self):
        target = self.m.winpath("product")
        links = self.m.winpath("links")
        self.m.write("links/own.txt", "the user's")
        script = Script(title="Shortcut Package " + self.id)
        script.layout_code = 3
        key = "Software\\zovtest-nF\\" + self.id + "\\Package"
        script.add("Set Variable", "TARGETDIR", target + "\\")
        script.add("Set Variable", "RESULT", "")
        script.add("If", "REMOVE", "4", "TRUE", "FALSE")
        script.add("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        script.add("Else")
        st = script.add("Create Shortcut", "$TARGETDIR$\\app.exe", "Zov App", links, "Starts the app",
                        '/x "a b"', "$TARGETDIR$|TRUE", "", "0", "0")
        script.add_command_header(SHORTCUT_COMMAND, st.index)
        st = script.add("Create File Type", self.type_name, "$TARGETDIR$\\app.exe", "Zov document",
                        "$TARGETDIR$\\app.ico", "1", self.extension, "")
        script.add_command_header(FILE_TYPE_COMMAND, st.index)
        script.add("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        script.add("End")
        add_result_exits(script)
        setup = os.path.join(self.tmp, "setup")
        os.makedirs(setup)
        build_shortcut_package(os.path.join(setup, "setup.msi"), script.product_code, script.revision_code,
                               script.title, key)
        exe = self.build(script, extra={"data/" + script.product_code: b""})
        data = os.path.join(setup, "data")
        self.addCleanup(zovtest.remove_installed, script.product_code, script.title, data, temp_dir=self.temp)

        code = self.run_engine(exe, ["/s"] + self.log_args("install.log"), timeout=300)
        self.assertEqual(code, RESULT_CODES["COMPLETE"])
        app = read_link(self.m.path("links", "Zov App.lnk"))
        self.assertEqual(app["target"], target + "\\app.exe")
        self.assertEqual(app["arguments"], '/x "a b"')
        self.assertEqual(app["folder"].rstrip("\\"), target)
        self.assertEqual(app["description"], "Starts the app")
        self.assertEqual(reg_query("HKCR\\" + self.type_name, "", view="32"), ("REG_SZ", "Zov document"))
        self.assertEqual(reg_query("HKCR\\" + self.type_name + "\\DefaultIcon", "", view="32"),
                         ("REG_SZ", target + "\\app.ico,1"))
        self.assertEqual(reg_query("HKCR\\" + self.type_name + "\\Shell\\open\\Command", "", view="32"),
                         ("REG_SZ", '"%s\\app.exe" "%%1"' % target))

        code = self.run_engine(zovtest.cached_engine(script.title),
                               ["REMOVE=TRUE", "MODIFY=FALSE", "/s", "/p=" + wine_path(data) + "\\"]
                               + self.log_args("remove.log"), timeout=300)
        self.assertEqual(code, RESULT_CODES["COMPLETE"])
        self.assertEqual(sorted(os.listdir(self.m.path("links"))), ["own.txt"])
        self.assertIsNone(reg_query("HKCR\\" + self.type_name, view="32"))


if __name__ == "__main__":
    unittest.main()
