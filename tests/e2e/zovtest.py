"""Shared helpers of the end-to-end tests: running the engine and Windows tools under wine64,
paths between the host and Wine, the setup log, registry access and a folder per test.

The test runner sets ZOV_BIN (the build's bin folder), ZOV_SOURCE (the repository),
ZOV_WINE_RUN (scripts/wine-run.sh) and WINEPREFIX; each has a default for running a test file
by hand from the repository (build-x86_64).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ZOV_SOURCE = os.environ.get("ZOV_SOURCE") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZOV_BIN = os.environ.get("ZOV_BIN") or os.path.join(ZOV_SOURCE, "build-x86_64", "bin")
ZOV_WINE_RUN = os.environ.get("ZOV_WINE_RUN") or os.path.join(ZOV_SOURCE, "scripts", "wine-run.sh")

sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "zovscript"))
import zovscript  # noqa: E402
from zovscript import Script, build_setup, parse_text  # noqa: E402,F401

DEFAULT_TIMEOUT = 120
# The bound of a wait on something the engine or a fixture leaves behind: only a run that
# never gets there reaches it, so it can be long.
WAIT_TIMEOUT = 300


class EngineTimeout(Exception):
    """The program did not end in time; it and the programs it started were killed."""


def wine_prefix():
    return os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)),
                                                        "wineprefix")


def wine_env(env=None):
    e = dict(os.environ)
    e["WINEPREFIX"] = wine_prefix()
    e.setdefault("WINEDEBUG", "-all")
    e.setdefault("WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d")
    if env:
        e.update(env)
    return e


WINESERVER = "/usr/lib/wine/wineserver64"


def hold_session():
    """Starts the prefix's Wine server so that it stays while no program runs. Otherwise the
    session ends a few seconds after its last program (a gap a loaded machine easily leaves
    between two steps of a test), and Wine ends the services a test started with it, as system
    processes, without asking them to stop. The prefix must exist and have no server yet; end
    it with end_session()."""
    subprocess.run([WINESERVER, "-p"], env=wine_env(), check=True)


def end_session():
    subprocess.run([WINESERVER, "-k"], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class OwnPrefix:
    """A Wine prefix of a test module's own (for tests that restart its session or change the
    whole machine), made by wine-prefix.sh beside the build's bin folder, with its session held;
    enter() from setUpModule, leave() from tearDownModule."""

    def __init__(self, name):
        self.path = os.path.join(os.path.dirname(os.path.abspath(ZOV_BIN)), name)
        self._saved = None

    def enter(self):
        self._saved = os.environ.get("WINEPREFIX")
        os.environ["WINEPREFIX"] = self.path
        subprocess.run([os.path.join(ZOV_SOURCE, "scripts", "wine-prefix.sh")], check=True, env=wine_env())
        # A server that an earlier run of the module left (one stopped at its time limit never
        # got to leave()) would keep this one from being held.
        end_session()
        hold_session()

    def leave(self):
        end_session()
        if self._saved is None:
            os.environ.pop("WINEPREFIX", None)
        else:
            os.environ["WINEPREFIX"] = self._saved


def wine_path(host_path):
    """The Windows form of a host path: Z:\\ and backslashes."""
    return "Z:" + os.path.abspath(host_path).replace("/", "\\")


def host_path(windows_path):
    """The host path of a Windows path on drive Z: (the host's root) or C: (the prefix)."""
    p = windows_path.replace("\\", "/")
    if len(p) >= 2 and p[1] == ":":
        drive, rest = p[0].lower(), p[2:]
        if drive == "z":
            return rest or "/"
        if drive == "c":
            return os.path.join(wine_prefix(), "drive_c") + rest
    raise ValueError("no host path for %r" % windows_path)


def resolved_host_path(windows_path):
    """The host path of any Windows path of the prefix, short names resolved (by Wine's winepath)."""
    proc = run_wine("winepath.exe", ["-u", windows_path])
    path = proc.stdout.strip()
    if proc.returncode != 0 or not path:
        raise ValueError("no host path for %r" % windows_path)
    return path


def wine_temp_dir():
    """The host folder of the prefix's user temporary folder (TEMP of HKCU\\Environment)."""
    prefix = wine_prefix()
    try:
        with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            reg = f.read()
        m = re.search(r'^\[Environment\][^\n]*\n(.*?)(?:\n\n|\Z)', reg, re.S | re.M)
        if m:
            v = re.search(r'^"TEMP"=(?:str\(2\):)?"(.*)"$', m.group(1), re.M)
            if v:
                value = v.group(1).replace("\\\\", "\\")
                users = os.path.join(prefix, "drive_c", "users")
                user = next((u for u in os.listdir(users) if u != "Public"), "")
                value = re.sub("%USERPROFILE%", lambda _: "C:\\users\\" + user, value, flags=re.I)
                return host_path(value)
    except OSError:
        pass
    users = os.path.join(prefix, "drive_c", "users")
    for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
        for sub in ("Temp", os.path.join("AppData", "Local", "Temp")):
            d = os.path.join(users, user, sub)
            if user != "Public" and os.path.isdir(d):
                return d
    raise RuntimeError("no temporary folder in the Wine prefix %s" % prefix)


def read_tree(root):
    """The files below a host folder: {relative path with "/": bytes}."""
    files = {}
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root).replace(os.sep, "/")] = f.read()
    return files


def wait_until(what, check, timeout=WAIT_TIMEOUT, process=None):
    """Waits until check() gives something true and returns it. For states that last once
    reached (a marker file, a folder's contents), so that no look between two can miss them.
    process: a Popen whose end before then fails the wait at once."""
    until = time.monotonic() + timeout
    while True:
        found = check()
        if found:
            return found
        if process is not None and process.poll() is not None:
            raise AssertionError("%s: the process ended first (exit code %s)" % (what, process.returncode))
        if time.monotonic() > until:
            raise AssertionError("%s: not within %d s" % (what, timeout))
        time.sleep(0.05)


def run_wine(program, args=(), env=None, timeout=DEFAULT_TIMEOUT, input=None):
    """Runs a Windows program (a host path or a name such as reg.exe) through ZOV_WINE_RUN;
    returns the CompletedProcess with text output. The exit code is cut to 8 bits by the host."""
    cmd = [ZOV_WINE_RUN, program] + [str(a) for a in args]
    # The output goes through files, not pipes: a program that the run starts and that outlives
    # it (a service of Wine's, Windows Installer's) keeps the handles, and a pipe would not end
    # before it does.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, env=wine_env(env), stdout=out, stderr=err, timeout=timeout + 30,
                              input=None if input is None else input.encode("utf-8")).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(cmd, code, out.read().decode("utf-8", "replace"),
                                           err.read().decode("utf-8", "replace"))


def run_engine(exe_path, args=(), env=None, timeout=DEFAULT_TIMEOUT, temp_dir=None, limited=False):
    """Runs a setup executable (a host path, or a Windows path such as C:\\...) under wine64 and
    returns its whole exit code (such as 314).

    temp_dir: a host folder the program gets as TEMP and TMP (so that tests running at the
    same time do not share support folders); default: the prefix's own (wine_temp_dir()).
    limited: run with the limited token of the same user (Wine runs programs elevated, and an
    elevated run keeps its support folder in the Windows temporary folder, not in TEMP).
    Raises EngineTimeout when the program runs longer than timeout seconds."""
    extra = {"ZOVEXIT_TIMEOUT": str(int(timeout * 1000))}
    if temp_dir is not None:
        os.makedirs(temp_dir, exist_ok=True)
        extra["ZOVEXIT_TEMP"] = wine_path(temp_dir)
    if limited:
        extra["ZOVEXIT_LIMITED"] = "1"
    if env:
        extra.update(env)
    runner = os.path.join(ZOV_BIN, "zovexit.exe")
    # A Windows path (such as an installed engine's) is given as it is.
    program = exe_path if re.match(r"^[A-Za-z]:\\", exe_path) else wine_path(exe_path)
    for attempt in range(3):
        proc = run_wine(runner, [program] + list(args), env=extra, timeout=timeout)
        # Wine now and then fails to start a program at all while its server starts or stops
        # for another test, silently or with a word on its error output; a run without the
        # runner's first line never reached the engine and is tried again. So is a child whose
        # Wine process died before its first instruction (1359, Wine's STATUS_INTERNAL_ERROR of
        # a new process that never reported itself started).
        if re.search(r"^ZOVEXIT NOSTART 1359\s*$", proc.stdout, re.M):
            continue
        if re.search(r"^ZOVEXIT (START|NOSTART)", proc.stdout, re.M):
            break
    m = [r for r in re.findall(r"^ZOVEXIT (\S+)", proc.stdout, re.M) if r != "START"]
    if not m:
        raise RuntimeError("zovexit gave no result (status %d): %s%s"
                           % (proc.returncode, proc.stdout, proc.stderr))
    if m[-1] == "TIMEOUT":
        raise EngineTimeout("%s did not end within %s s" % (exe_path, timeout))
    if m[-1] == "NOSTART":
        raise RuntimeError("%s could not be started: %s" % (exe_path, proc.stdout))
    return int(m[-1])


# The interpreter's own trace of a run in the setup log, between the start-up's lines.
RUN_TRACE = [
    "  <RunScript>",
    "    <Variables>",
    "    </Variables>",
    "    <CompileScript>",
    "    </CompileScript>",
    "    <BootStrap>",
    "    </BootStrap>",
    "    <zova>",
    "    </zova>",
    "    <ExitScript>",
    "    </ExitScript>",
    "  </RunScript>",
]


def read_setup_log(path):
    """The lines of a setup log (UTF-16LE without byte-order mark, lines ending in CR LF)."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-16-le")
    if text.endswith("\r\n"):
        text = text[:-2]
    return text.split("\r\n") if text else []


# ---- registry through reg.exe --------------------------------------------------------
def _view(view):
    if view in (None, ""):
        return []
    if str(view) in ("32", "64"):
        return ["/reg:%s" % view]
    raise ValueError("view must be None, 32 or 64")


def reg_query(key, value=None, view=None):
    """Without value: {name: (type, data)} of the key's values, None when the key is missing.
    With value (use "" for the default value): (type, data), None when it is missing."""
    args = ["query", key] + (["/ve"] if value == "" else ["/v", value] if value else []) + _view(view)
    proc = run_wine("reg.exe", args)
    if proc.returncode != 0:
        return None
    values = {}
    for line in proc.stdout.splitlines():
        # Value lines: four blanks, then name, type and data separated by four blanks.
        if not line.startswith("    "):
            continue
        parts = line[4:].split("    ", 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            name = "" if parts[0] == "(Default)" else parts[0]
            values[name] = (parts[1], parts[2] if len(parts) > 2 else "")
    if value is None:
        return values
    return values.get(value)


def reg_key_exists(key, view=None):
    return run_wine("reg.exe", ["query", key] + _view(view)).returncode == 0


def reg_add(key, value=None, data=None, type="REG_SZ", view=None):
    """Creates the key, and the value when a name is given ("" is the default value)."""
    args = ["add", key]
    if value is not None:
        args += ["/ve"] if value == "" else ["/v", value]
        args += ["/t", type]
        if data is not None:
            args += ["/d", str(data)]
    args += ["/f"] + _view(view)
    proc = run_wine("reg.exe", args)
    if proc.returncode != 0:
        raise RuntimeError("reg add %s failed: %s%s" % (key, proc.stdout, proc.stderr))


def reg_delete(key, value=None, view=None):
    """Deletes a value or the whole key; True when something was deleted."""
    args = ["delete", key]
    if value is not None:
        args += ["/ve"] if value == "" else ["/v", value]
    args += ["/f"] + _view(view)
    return run_wine("reg.exe", args).returncode == 0


# ---- a folder per test ----------------------------------------------------------------
class ZovTestCase(unittest.TestCase):
    """self.tmp: a fresh host folder for the test (kept when ZOV_KEEP_TMP is set);
    self.temp: a folder inside it that run_engine gives the engine as TEMP.
    limited: the class's runs use a plain user's token (see run_engine)."""

    limited = False

    def setUp(self):
        super().setUp()
        name = re.sub(r"[^A-Za-z0-9_]+", "_", self.id().split(".")[-1])[:40]
        self.tmp = tempfile.mkdtemp(prefix="zov-%s-" % name)
        self.temp = os.path.join(self.tmp, "temp")
        os.makedirs(self.temp)
        if not os.environ.get("ZOV_KEEP_TMP"):
            self.addCleanup(shutil.rmtree, self.tmp, True)

    def build(self, script, name="setup", folder="setup", **kw):
        """build_setup into self.tmp/<folder>; returns the executable's host path."""
        return build_setup(ZOV_BIN, os.path.join(self.tmp, folder), name, script, **kw)

    def run_engine(self, exe_path, args=(), env=None, timeout=DEFAULT_TIMEOUT, temp_dir=True, limited=None):
        """run_engine with self.temp as the engine's TEMP unless temp_dir says otherwise
        (None: the prefix's own temporary folder), limited as the test case says unless given."""
        return run_engine(exe_path, args, env=env, timeout=timeout,
                          temp_dir=self.temp if temp_dir is True else temp_dir,
                          limited=self.limited if limited is None else limited)

    def log_args(self, name="setup.log"):
        """The engine's "/l=" argument for a setup log self.log in self.tmp."""
        self.log = os.path.join(self.tmp, name)
        return ["/l=" + wine_path(self.log)]

    def support_folders(self):
        """The support folders the engine left in self.temp, sorted."""
        return sorted(d for d in os.listdir(self.temp) if d.startswith("zov"))


# ---- Windows Installer products -------------------------------------------------------
def packed_guid(guid):
    """The packed form of a GUID under which Windows Installer registers a product: the first
    three groups reversed, each byte of the last two groups with its two digits swapped."""
    g = guid.strip("{}").replace("-", "").upper()
    if len(g) != 32:
        raise ValueError("not a GUID: %r" % guid)
    rest = g[16:]
    return g[7::-1] + g[11:7:-1] + g[15:11:-1] + "".join(rest[i + 1] + rest[i] for i in range(0, 16, 2))


def msi_product_registered(product_code):
    """Whether Windows Installer has the product registered, for the machine or for the user."""
    packed = packed_guid(product_code)
    return any(reg_key_exists(key) for key in (
        "HKLM\\Software\\Classes\\Installer\\Products\\" + packed,
        "HKCU\\Software\\Microsoft\\Installer\\Products\\" + packed))


UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
IDENT_CACHE_KEY = "HKLM\\SOFTWARE\\Trevasko\\Quillmont\\Ident.Cache\\"


def forget_product(product_code, title):
    """Removes what a test's installation may have left: the product through msiexec, the
    engine's uninstall entry and its Ident.Cache key (both views)."""
    if msi_product_registered(product_code):
        run_wine("msiexec.exe", ["/qn", "/x", product_code], timeout=300)
    for view in ("32", "64"):
        reg_delete(UNINSTALL_KEY + title, view=view)
        reg_delete(IDENT_CACHE_KEY + product_code, view=view)


def cached_engine(title):
    """The Windows path of the engine that the uninstall entry of the title names, or None."""
    entry = reg_query(UNINSTALL_KEY + title, "UninstallString", view="32")
    if not entry or '"' not in entry[1]:
        return None
    return entry[1].split('"')[1]


def remove_installed(product_code, title, data_folder, args=(), temp_dir=None, timeout=DEFAULT_TIMEOUT):
    """Removes an installation silently as its uninstall entry does (the cached engine with
    REMOVE=TRUE MODIFY=FALSE), the sources given by "/p=" (a removal asks for them); then forgets
    whatever is left. Returns the engine's exit code, or None when nothing was installed."""
    code = None
    exe = cached_engine(title)
    if exe and os.path.exists(host_path(exe)):
        code = run_engine(exe, ["REMOVE=TRUE", "MODIFY=FALSE", "/s", "/p=" + wine_path(data_folder) + "\\"]
                          + list(args), temp_dir=temp_dir, timeout=timeout)
    forget_product(product_code, title)
    return code
