""".NET assemblies, the assembly cache and COM libraries, run by the real engine in a Wine
prefix of their own, which says it has framework 4.0: its framework key names a folder that
holds the recording stand-in of the fusion library (tests/fixtures/fakefusion), and the
framework folders under the Windows folder hold stand-ins of regasm, ngen, installutil and
gacutil (tests/fixtures/dotnettool) that record their runs and answer given exit codes.

The framework tools are tried from the newest framework to the oldest; "Remove Assemblies"
removes the package's assemblies through the engine's own assembly tool; "Register Library"
registers a counting COM library and a type library built here; the native engine installs an
assembly into the cache, and its uninstall and its rollback take it out again.
"""

import ntpath
import os
import shutil
import subprocess
import unittest

import test_native_engine as ne
import zovtest
from nativesetup import ENDED_EARLY, RESULT_CODES, Machine, NativeSetup, result_of
from stmtcheck import PASSED, CheckScript
from zovtest import ZOV_BIN, reg_add, reg_delete, reg_key_exists, reg_query, wine_path

# The framework key and the Windows folder's framework folders are the machine's.
PREFIX = zovtest.OwnPrefix("wineprefix-assemblies")
FRAMEWORK_KEY = "HKLM\\SOFTWARE\\Microsoft\\.NETFramework"
FRAMEWORK_ROOT = "C:\\zovfw\\"
OPAQUE_SCHEME = "{2EC93463-B0C3-45E1-8364-327E96AEA856}"
TYPELIB_KEY = "HKCR\\TypeLib\\{5A3E1C7B-2D44-4E0B-9C61-7F0D2B8A1E01}"
COMDLL_KEY = "HKCU\\Software\\ZovTest\\ComDll"
# The engine reads the framework key in its own view: the 64-bit one in the tested build.
VIEW = "64"


def setUpModule():
    PREFIX.enter()
    fusion = os.path.join(zovtest.host_path(FRAMEWORK_ROOT), "v4.0.30319")
    os.makedirs(fusion, exist_ok=True)
    shutil.copyfile(os.path.join(ZOV_BIN, "zovtest_fusion.dll"), os.path.join(fusion, "Fusion.dll"))
    reg_add(FRAMEWORK_KEY, "InstallRoot", FRAMEWORK_ROOT, view=VIEW)
    reg_add(FRAMEWORK_KEY + "\\Policy\\v4.0", view=VIEW)
    # Wine would load its own fusion library in place of the stand-in.
    reg_add("HKCU\\Software\\Wine\\DllOverrides", "fusion", "native,builtin")


def tearDownModule():
    PREFIX.leave()


def framework_folder(version):
    return os.path.join(zovtest.host_path("C:\\windows"), "Microsoft.NET", "Framework", version)


class AssemblyTestCase(ne.NativeTestCase):
    def setUp(self):
        super().setUp()
        self.store = os.path.join(self.tmp, "store")
        self.tool_log = os.path.join(self.tmp, "tools.log")
        self.env = {"ZOVTEST_FUSION_STORE": wine_path(self.store), "ZOVTEST_TOOL_LOG": wine_path(self.tool_log)}

    def run_engine(self, exe_path, args=(), env=None, **kw):
        return super().run_engine(exe_path, args, env=dict(self.env, **(env or {})), **kw)

    def add_tool(self, version, name, answer):
        """The stand-in as the framework Version's Name, answering Answer; its path."""
        folder = framework_folder(version)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        shutil.copyfile(os.path.join(ZOV_BIN, "zovtest_dotnettool.exe"), path)
        with open(path + ".answer", "w") as f:
            f.write(str(answer))
        return path

    def add_tool_for_test(self, version, name, answer):
        path = self.add_tool(version, name, answer)
        self.addCleanup(os.remove, path)
        self.addCleanup(os.remove, path + ".answer")

    def tool_runs(self):
        """(framework version, tool, folder, arguments) of every run of a stand-in tool."""
        if not os.path.exists(self.tool_log):
            return []
        runs = []
        with open(self.tool_log, encoding="utf-8") as f:
            for line in f.read().splitlines():
                tool, folder, arguments = line.split("|", 2)
                parts = tool.split("\\")
                runs.append((parts[-2], parts[-1].lower(), folder.rstrip("\\").lower(), arguments))
        return runs

    def fusion_calls(self):
        path = os.path.join(self.store, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def in_cache(self, name):
        return os.path.isdir(os.path.join(self.store, name))

    def run_checks(self, checks, name, extra=None):
        exe = self.build(checks.finish(), name="setup", folder=name, extra=extra)
        code = self.run_engine(exe, ["/s"] + self.log_args(name + ".log"))
        self.assertEqual(code, PASSED, checks.explain(code))
        return exe


V4, V2, V1 = "v4.0.30319", "v2.0.50727", "v1.1.4322"

# Which framework has which tool and what it answers; the statement; the runs expected, "@"
# standing for the quoted assembly path.
TOOL_TABLE = [
    ({V4: 1, V2: 0, V1: 0}, "Register Assembly", ["@A|TRUE|TRUE"], "regasm.exe",
     [(V4, "/tlb @ /silent /codebase"), (V2, "/tlb @ /silent /codebase")]),
    ({V1: 0}, "Generate Native Images", ["@A"], "ngen.exe", [(V1, "@")]),
    ({V4: 4, V2: 4, V1: 4}, "Generate Native Images", ["@A|FALSE"], "ngen.exe",
     [(V4, "uninstall @"), (V2, "uninstall @"), (V1, "/delete @")]),
    ({V4: 0}, "Run .NET Installer Class", ["@A", "FALSE"], "installutil.exe", [(V4, "/u @")]),
    ({}, "Run .NET Installer Class", ["@A", "TRUE"], "installutil.exe", []),
]


class FrameworkTools(AssemblyTestCase):
    def test_each_tool_runs_from_the_newest_framework_until_one_succeeds(self):
        assembly = os.path.join(self.tmp, "app", "Lib.dll")
        os.makedirs(os.path.dirname(assembly))
        with open(assembly, "wb") as f:
            f.write(b"assembly")
        quoted = '"%s"' % wine_path(assembly)
        folder = ntpath.dirname(wine_path(assembly)).lower()
        for i, (tools, statement, params, tool, runs) in enumerate(TOOL_TABLE):
            with self.subTest(row=i, statement=statement):
                self.tool_log = os.path.join(self.tmp, "tools%d.log" % i)
                self.env["ZOVTEST_TOOL_LOG"] = wine_path(self.tool_log)
                paths = [self.add_tool(version, tool, answer) for version, answer in tools.items()]
                try:
                    c = CheckScript()
                    c.add(statement, *[p.replace("@A", wine_path(assembly)) for p in params])
                    self.run_checks(c, "row%d" % i)
                finally:
                    for path in paths:
                        os.remove(path)
                        os.remove(path + ".answer")
                self.assertEqual(self.tool_runs(),
                                 [(version, tool, folder, args.replace("@", quoted)) for version, args in runs])


class RemoveAssemblies(AssemblyTestCase):
    def package(self, folder):
        """setup.msi with the assembly tables, beside the setup (start-up copies it into the
        support folder)."""
        path = os.path.join(self.tmp, folder, "setup.msi")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        queries = [
            "CREATE TABLE `MsiAssembly` (`Component_` CHAR(72) NOT NULL, `Feature_` CHAR(38) NOT NULL, "
            "`File_Manifest` CHAR(72), `File_Application` CHAR(72), `Attributes` SHORT PRIMARY KEY `Component_`)",
            "CREATE TABLE `MsiAssemblyName` (`Component_` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL, "
            "`Value` CHAR(255) NOT NULL PRIMARY KEY `Component_`, `Name`)",
            "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`) VALUES ('CompLib', 'Main')",
            "INSERT INTO `MsiAssembly` (`Component_`, `Feature_`) VALUES ('CompOther', 'Main')",
            "INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) VALUES ('CompLib', 'Name', 'Lib')",
            "INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) VALUES ('CompLib', 'Version', '1.0.0.0')",
            "INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) VALUES ('CompOther', 'Name', 'Other')",
            "INSERT INTO `MsiAssemblyName` (`Component_`, `Name`, `Value`) "
            "VALUES ('CompOther', 'Version', '2.0.0.0')",
        ]
        subprocess.run(["msibuild", path, "-s", "Assemblies", "zovstub", ";1033",
                        "{11111111-2222-3333-4444-555555555555}"], check=True)
        for q in queries:
            subprocess.run(["msibuild", path, "-q", q], check=True)
        with open(path, "rb") as f:
            return f.read()

    def test_the_engines_own_tool_takes_the_packages_assemblies_out_of_the_cache(self):
        for name in ("Lib", "Other"):
            os.makedirs(os.path.join(self.store, name))
        self.add_tool_for_test(V1, "gacutil.exe", 0)
        c = CheckScript()
        c.add("Remove Assemblies")
        self.run_checks(c, "remove", extra={"setup.msi": self.package("remove")})
        self.assertEqual(self.fusion_calls(), ["uninstall|0|none|||||Lib,Version=1.0.0.0",
                                               "uninstall|0|none|||||Other,Version=2.0.0.0"])
        self.assertFalse(self.in_cache("Lib"))
        self.assertFalse(self.in_cache("Other"))
        self.assertEqual(self.tool_runs(), [], "the framework's tool is not needed")


class RegisterLibrary(AssemblyTestCase):
    def setUp(self):
        super().setUp()
        reg_delete(COMDLL_KEY)
        reg_delete(TYPELIB_KEY)
        self.addCleanup(reg_delete, COMDLL_KEY)
        self.addCleanup(reg_delete, TYPELIB_KEY)

    def test_a_com_library_and_a_type_library_are_registered_and_unregistered(self):
        library = os.path.join(self.tmp, "zovtest_comdll.dll")
        types = os.path.join(self.tmp, "zovtest_types.tlb")
        shutil.copyfile(os.path.join(ZOV_BIN, "zovtest_comdll.dll"), library)
        shutil.copyfile(os.path.join(ZOV_BIN, "zovtest_types.tlb"), types)
        c = CheckScript()
        c.add("Register Library", wine_path(library), "TRUE", "DLLRESULT")
        c.expect("DLLRESULT", "TRUE", "the library registered")
        c.add("Register Library", wine_path(types), "TRUE", "TLBRESULT")
        c.expect("TLBRESULT", "TRUE", "the type library registered")
        c.add("Register Library", wine_path(os.path.join(self.tmp, "missing.dll")), "TRUE", "MISSING")
        c.expect("MISSING", "FALSE", "a missing library")
        self.run_checks(c, "register")
        self.assertEqual(reg_query(COMDLL_KEY, "RegisterCalls"), ("REG_DWORD", "0x2"))
        self.assertTrue(reg_key_exists(TYPELIB_KEY + "\\1.2"))
        win = reg_query(TYPELIB_KEY + "\\1.2\\0\\win64", "")
        self.assertIsNotNone(win)
        self.assertEqual(win[1].lower(), wine_path(types).lower())

        c = CheckScript()
        c.add("Register Library", wine_path(library), "FALSE", "DLLRESULT")
        c.expect("DLLRESULT", "TRUE", "the library unregistered")
        c.add("Register Library", wine_path(types), "FALSE", "TLBRESULT")
        c.expect("TLBRESULT", "TRUE", "the type library unregistered")
        self.run_checks(c, "unregister")
        self.assertEqual(reg_query(COMDLL_KEY, "UnregisterCalls"), ("REG_DWORD", "0x2"))
        self.assertFalse(reg_key_exists(TYPELIB_KEY + "\\1.2"))


ASSEMBLY = [("asm\\Lib.dll", b"an assembly", "Lib, Version=1.0.0.0")]


class NativeAssemblyCache(AssemblyTestCase):
    def reference(self, setup):
        return "40|0|%s|%s|Quillmont|" % (OPAQUE_SCHEME, setup.script.product_code)

    def test_an_installed_assembly_is_taken_out_again_by_the_uninstall(self):
        m = Machine(self)
        setup = NativeSetup()
        setup.install_assembly(m.winpath("app"), ASSEMBLY)
        _, code = self.install(setup)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertTrue(self.in_cache("Lib"))
        self.assertIn("        < GAC: Lib.dll >", zovtest.read_setup_log(self.log))
        # Started from a folder others may change, the elevated run installs from the copy of its
        # data folder that it took into its protected support folder, never from the setup's own.
        calls = [call.lower() for call in self.fusion_calls()]
        self.assertEqual(len(calls), 1, calls)
        prefix = ("install|1|" + self.reference(setup)).lower()
        self.assertTrue(calls[0].startswith(prefix), calls)
        installed = calls[0][len(prefix):]
        self.assertTrue(installed.endswith("\\setup\\data\\asm\\lib.dll"), installed)
        self.assertNotEqual(installed, wine_path(os.path.join(setup.data_folder, "asm", "Lib.dll")).lower())

        code = self.remove(setup)
        self.assertEqual(code, RESULT_CODES["COMPLETE"], result_of(code))
        self.assertFalse(self.in_cache("Lib"))
        self.assertEqual(self.fusion_calls()[1:], ["uninstall|0|" + self.reference(setup) + "Lib, Version=1.0.0.0"])
        self.assertIn("        < GAC: Lib, Version=1.0.0.0 >", zovtest.read_setup_log(self.log))

    def test_a_rollback_takes_the_installed_assembly_out_of_the_cache(self):
        m = Machine(self)
        setup = NativeSetup(settings={"NATIVE_ERROR": "ABORT", "ABORTONERROR": "TRUE"})
        setup.install_assembly(m.winpath("app"), ASSEMBLY)
        ne.impossible(setup, m)
        _, code = self.install(setup)
        self.assertEqual(code, ENDED_EARLY, result_of(code))
        log = zovtest.read_setup_log(self.log)
        self.assertIn("      <NATIVE ROLLBACK>", log)
        self.assertFalse(self.in_cache("Lib"))
        self.assertEqual(len(self.fusion_calls()), 2)
        self.assertTrue(self.fusion_calls()[1].startswith("uninstall|0|" + self.reference(setup)))


if __name__ == "__main__":
    unittest.main()
