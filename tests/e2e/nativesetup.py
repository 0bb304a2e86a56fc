"""Setups in native mode for the end-to-end tests: a script that sets the native engine's
settings, performs (or spools) the build-time statements a test adds, records the installation
through "Apply Changes", and removes it again when the cached engine is started with
REMOVE=TRUE; its exit code tells the result word of "Apply Changes" (RESULT_CODES), or 0 when
the run ended before it (a native statement that failed and was rolled back).

Also: a snapshot of what a test's installation may touch (a folder, registry keys, environment
values), to compare the machine before and after.
"""

import os
import re
import uuid

import zovtest
from zovtest import Script, reg_query, run_wine, wine_path

RESULT_CODES = {"COMPLETE": 201, "ERROR": 202, "CANCEL": 203, "REBOOT": 204}
NO_RESULT = 200
ENDED_EARLY = 0

# Root codes of "Write Registry".
HKCU, HKLM = "1", "2"
ROOT_NAMES = {HKCU: "HKCU", HKLM: "HKLM"}


def result_of(code):
    names = {v: k for k, v in RESULT_CODES.items()}
    names.update({NO_RESULT: "no result", ENDED_EARLY: "the run ended before Apply Changes"})
    return names.get(code, "exit code %d" % code)


def add_result_exits(script):
    """The end of a script: the result word in RESULT becomes the exit code (RESULT_CODES)."""
    for word, code in RESULT_CODES.items():
        script.add("If", "RESULT", "0", word, "FALSE")
        script.add("Terminate with Exit Code", str(code))
        script.add("End")
    script.add("Terminate with Exit Code", str(NO_RESULT))


def new_id():
    return uuid.uuid4().hex[:8].upper()


class NativeSetup:
    """One setup in native mode. Statements are added in order with the methods below; build()
    writes the setup (the data folder with the files the install statements name)."""

    def __init__(self, title=None, delayed=False, settings=None, progress_dialog=None):
        """progress_dialog: the name of a dialog shown modelessly before the installation's
        "Apply Changes" (its definition among the .res files given to build())."""
        self.script = Script(title=title or "Native Test " + new_id())
        self.delayed = delayed
        self.progress_dialog = progress_dialog
        self.settings = [("NATIVE_ENGINE", "TRUE"), ("DELAYUNTIL_APPLYCHANGES", "TRUE" if delayed else "FALSE")]
        self.settings += list((settings or {}).items())
        self.items = []          # (name, params, group) of the installation
        self.removal_items = []  # statements a removal performs before "Apply Changes"
        self.data = {}           # path below data\ -> bytes

    # ---- statements -------------------------------------------------------------------------
    def add(self, name, *params, group=None, removal=False):
        (self.removal_items if removal else self.items).append((name, [str(p) for p in params], group))
        return self

    def create_folder(self, folder):
        return self.add("Create Folder", folder)

    def delete_files(self, folder, mask):
        return self.add("Delete Files", folder, mask, "TRUE", "FALSE")

    def copy_files(self, source, mask, target, new_name="", copy=True, subfolders=False):
        return self.add("Copy/Move Local Files", source, mask, target, new_name, _flag(copy),
                        "|" + _flag(subfolders))

    def write_registry(self, root, key, name, data, kind="STRING", no_log=False):
        string = kind == "STRING"
        return self.add("Write Registry", "10" if no_log else "", root + "|", key, name, data, _flag(string),
                        "FALSE" if string else "TRUE" if kind == "INTEGER" else kind)

    def edit_ini(self, folder, file_name, operation, section, key, value):
        return self.add("Edit INI File", folder, file_name, str(operation), section, key, value)

    def set_environment(self, name, value, condition=0, combination=2, log=True, machine=False):
        return self.add("Set Environment", name, value, str(condition), str(combination), _flag(log), _flag(machine))

    def install_files(self, target, files, readonly=False, hidden=False, system=False, stop=False,
                      self_register=False, shared=False, permanent=False, only_missing=False):
        """files: [(source path below data\\, contents (bytes) or a host file, subfolder)]."""
        pairs = [self._data_file(path, contents, sub) for path, contents, sub in files]
        return self.add("Install Files", "", "", target, _flag(readonly), _flag(hidden), _flag(system), _flag(stop),
                        "", _flag(self_register), _flag(shared), _flag(permanent), _flag(only_missing), group=pairs)

    def install_assembly(self, target, files, into_cache=True):
        """files: [(source path below data\\, contents, the assembly's display name)]."""
        pairs = [self._data_file(path, contents, name) for path, contents, name in files]
        return self.add("Install Assembly", "", _flag(into_cache), target, group=pairs)

    def install_service(self, target, name, program, display="", description="", start="1", arguments="",
                        dependencies="", password=""):
        """program: (source path below data\\, a host file)."""
        pairs = [self._data_file(program[0], program[1], "")]
        return self.add("Install Service", "", target, "", name, display or name, description, "0", "FALSE", "",
                        dependencies, start, "1", "", password, arguments, group=pairs)

    def control_service(self, name, operation, argument="", start_type="", wait=True, removal=False):
        return self.add("Control Service", name, argument, str(operation), start_type, _flag(wait), removal=removal)

    def install_odbc_driver(self, name, target, driver, attributes=""):
        """driver: (source path below data\\, contents)."""
        pairs = [self._data_file(driver[0], driver[1], "")]
        return self.add("Install ODBC Driver", name, "", "", target, "", attributes, group=pairs)

    def create_odbc_dsn(self, name, driver, system=False, attributes=""):
        return self.add("Create ODBC DSN", name, driver, _flag(system), attributes)

    def _data_file(self, path, contents, value):
        if isinstance(contents, str) and os.path.isfile(contents):
            with open(contents, "rb") as f:
                contents = f.read()
        self.data[path.replace("\\", "/")] = contents.encode("utf-8") if isinstance(contents, str) else contents
        return (path.replace("/", "\\"), value)

    # ---- the script -------------------------------------------------------------------------
    def compile(self):
        s = self.script
        s.statements = []
        s.command_headers = []
        s.file_groups = []
        for name, value in self.settings:
            s.add("Set Variable", name, value)
        s.add("Set Variable", "RESULT", "")
        s.add("If", "REMOVE", "4", "TRUE", "FALSE")
        if self.removal_items:
            # What a removal does before "Apply Changes" is done at once, not spooled.
            s.add("Set Variable", "DELAYUNTIL_APPLYCHANGES", "FALSE")
        self._emit(self.removal_items)
        s.add("Apply Changes", "", "RESULT", "FALSE", "TRUE")
        s.add("Else")
        self._emit(self.items)
        if self.progress_dialog:
            s.add("Display Dialog", self.progress_dialog, "PROGRESSRESULT", "FALSE", "", "", "")
        s.add("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.add("End")
        add_result_exits(s)
        return s

    def _emit(self, items):
        for name, params, group in items:
            st = self.script.add(name, *params)
            if group is not None:
                command = "%08X" % (0x10000000 + st.index)
                self.script.add_command_header(command, st.index)
                self.script.add_file_group(command, group)

    def build(self, test, folder="setup", res_files=None):
        """Writes the setup into test.tmp/<folder> (data\\ with the product code's probe file and
        the install statements' files); returns the executable's host path."""
        script = self.compile()
        extra = {"data/" + script.product_code: b""}
        for path, contents in self.data.items():
            extra["data/" + path] = contents
        exe = test.build(script, folder=folder, extra=extra, res_files=res_files)
        self.data_folder = os.path.join(os.path.dirname(exe), "data")
        return exe


def _flag(value):
    return "TRUE" if value else "FALSE"


# ---- what an installation touched ----------------------------------------------------------
def reg_tree(key):
    """The key with all its subkeys and values as reg.exe lists them (32-bit view), None when
    the key is missing."""
    proc = run_wine("reg.exe", ["query", key, "/s", "/reg:32"])
    if proc.returncode != 0:
        return None
    return [line.rstrip() for line in proc.stdout.splitlines() if line.strip()]


def ini_entries(data):
    """The entries of an INI file as (section, key, value), in order: the system's profile
    writer may lay the file out anew (blank lines, line ends) without changing an entry."""
    entries, section = [], ""
    for line in data.decode("latin-1").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif "=" in line:
            key, value = line.split("=", 1)
            entries.append((section, key.strip(), value.strip()))
    return entries


def folder_tree(root):
    """{relative path: bytes (INI files: their entries), or None for a folder} of everything
    below root."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            tree[os.path.relpath(os.path.join(folder, d), root)] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as h:
                data = h.read()
            tree[os.path.relpath(os.path.join(folder, f), root)] = ini_entries(data) if f.endswith(".ini") else data
    return tree


def environment_value(name, machine=False):
    key = ("HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment" if machine
           else "HKCU\\Environment")
    return reg_query(key, name, view="32")


def service_state(name):
    """"RUNNING", "STOPPED", ... as sc.exe tells it; None when there is no such service."""
    proc = run_wine("sc.exe", ["query", name])
    m = re.search(r"STATE\s*:\s*\d+\s+(\w+)", proc.stdout)
    if proc.returncode != 0 or not m:
        return None
    return m.group(1)


def file_attributes(path):
    """The attribute letters attrib.exe shows for a host file ("R", "H", "S", "A")."""
    proc = run_wine("cmd.exe", ["/c", "attrib", wine_path(path)])
    line = proc.stdout.strip().splitlines()[-1] if proc.stdout.strip() else ""
    head = line.split(":")[0] if ":" in line else line
    return set(c for c in head[:-1] if c.isalpha()) if head else set()


def cache_folders(revision_code):
    """The engine cache folders of a revision: below the all-users or a user's application data,
    directly or in a fresh base folder of the engine's."""
    drive = os.path.join(zovtest.wine_prefix(), "drive_c")
    bases = [os.path.join(drive, "ProgramData")]
    users = os.path.join(drive, "users")
    for user in os.listdir(users) if os.path.isdir(users) else []:
        bases += [os.path.join(users, user, "AppData", "Local"), os.path.join(users, user, "AppData", "Roaming")]
    found = []
    for base in bases:
        if not os.path.isdir(base):
            continue
        for name in os.listdir(base):
            if name == revision_code:
                found.append(os.path.join(base, name))
            elif name.startswith("zov") and os.path.isdir(os.path.join(base, name, revision_code)):
                found.append(os.path.join(base, name, revision_code))
    return sorted(found)


class Machine:
    """The part of the machine one test's installation may touch: a folder of its own, keys of
    its own under HKCU and HKLM (32-bit view), environment values and services of its own names;
    snapshot() records all of it, with the engine's uninstall entry, Ident.Cache key and cache
    folder of the setup."""

    def __init__(self, test, name="machine"):
        self.id = new_id()
        self.root = os.path.join(test.tmp, name)
        os.makedirs(self.root)
        self.win = wine_path(self.root)
        self.key = "Software\\zovtest-nF\\" + self.id
        self.env_names = []
        self.services = []
        self.odbc_drivers = []
        test.addCleanup(self.clean)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def winpath(self, *parts):
        return "\\".join([self.win] + list(parts))

    def env_name(self, tag):
        name = "ZOVTEST_NF_%s_%s" % (tag, self.id)
        self.env_names.append(name)
        return name

    def service_name(self, tag):
        name = "zovtestnF%s%s" % (tag, self.id)
        self.services.append(name)
        return name

    def odbc_driver(self, tag):
        name = "zovtest nF %s %s" % (tag, self.id)
        self.odbc_drivers.append(name)
        return name

    def write(self, relative, data):
        path = self.path(*relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def snapshot(self, setup=None):
        shot = {"files": folder_tree(self.root)}
        for root in ("HKCU", "HKLM"):
            shot[root] = reg_tree(root + "\\" + self.key)
        for name in self.env_names:
            shot["env " + name] = environment_value(name)
        for name in self.services:
            shot["service " + name] = service_state(name)
        for name in self.odbc_drivers:
            shot["odbc " + name] = reg_tree("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\" + name)
            shot["odbc list " + name] = reg_query("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", name, view="32")
        if setup is not None:
            script = setup.script
            shot["uninstall entry"] = reg_query(zovtest.UNINSTALL_KEY + script.title, view="32")
            shot["ident cache"] = reg_query(zovtest.IDENT_CACHE_KEY + script.product_code, view="32")
            shot["cache folders"] = cache_folders(script.revision_code)
        return shot

    def clean(self):
        for name in self.services:
            run_wine("sc.exe", ["stop", name])
            run_wine("sc.exe", ["delete", name])
        for root in ("HKCU", "HKLM"):
            zovtest.reg_delete(root + "\\" + self.key, view="32")
        for name in self.env_names:
            zovtest.reg_delete("HKCU\\Environment", name, view="32")
        for name in self.odbc_drivers:
            zovtest.reg_delete("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\" + name, view="32")
            zovtest.reg_delete("HKLM\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers", name, view="32")
