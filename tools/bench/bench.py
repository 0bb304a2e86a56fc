#!/usr/bin/env python3
"""Benchmarks of the setup engine against peers, under 64-bit Wine (stdlib only).

    bench.py --build <build folder> [--quick | --runs N] [--cases 1,2,3,4,5,6,7,8] [--fresh]
             [--diagnose missed|all|none]

Cases 1 to 4 and 6 to 8 (each one a ratio measured side by side, never a lone absolute time):

  1  empty start-up: a silent setup whose script is one "Comment" and whose .res holds one
     small file, against an empty silent NSIS installer (amd64-unicode, run with /S)
  2  media extraction: the same setup with a .res of about 100 MB (1000 text files, ten
     8 MB incompressible files), against 7zz x of the same archive on the host, an NSIS
     installer of the same files (solid LZMA, /S) and a wixl MSI installed with msiexec /qn;
     the peak memory of each run too
  3  script loading: a setup of 100,000 statements whose first one is "Terminate Install",
     against the empty setup: the time above the empty start-up
  4  interpreter throughput: a While loop of 1,000,000 iterations of "Mathematics", against
     the empty setup: statements per second of the time above the empty start-up

  6  Windows Installer apply: a silent setup whose "Apply Changes" installs the 100 MB
     payload of case 2 through Windows Installer (the wixl package made 32-bit, given a folder
     action and its files marked as lying in its cabinet), against msiexec /qn of the same
     package: the engine's own cost on top of Windows Installer, with the phases of its
     setup log
  7  native install: a silent setup in native mode whose ".res" is the archive of case 2: the
     native engine moves the extracted files from the support folder into the target ("Copy/Move
     Local Files", action log and rollback on) and "Apply Changes" records the installation
     (the cache copy of the engine and its ".res", the action log flushed), against 7zz x of
     the same archive on the host and the NSIS installer of case 2; peak memory too. The
     rollback of the whole payload is timed in a second setup whose last statement fails
     (native rollback after ABORT): its "<NATIVE ROLLBACK>" phase against the "<NATIVE INSTALL>"
     phases of its moves, both stamped from the same run's setup log
  8  web download: a 100 MB incompressible block served over loopback by the tests' web server
     (tests/e2e/webserver.py), fetched by the engine's DownloadWebFile (the zovwebfetch program
     of the build: the URL moniker transport as the engine chooses it, and the HTTP client over
     WinHTTP), against curl on the host fetching the same block from the same server; each run
     asks for a URL of its own, so that no run is served from the download cache

Case 5 is reported, not compared:

  5  dialog display: a dialog of 40 controls shown and hidden again and again as "Display
     Dialog" and "Hide Dialog" do (prepared, displayed with its windows made anew, hidden,
     unprepared) by the zovdisplay program of the build; the time from the start of each
     preparation until the dialog and every control have painted, per display (the first,
     which also makes the windows the first time, apart)

Runs are interleaved: every round runs the engine and each of its peers once, in an order
that alternates from round to round, after one warm-up round that is not counted. A ratio is
the median of the rounds' own ratios, so that the machine's drift between rounds cancels out.
All Windows programs run in one private prefix served by one persistent wineserver, and a
command interpreter waits on its input for the whole session so that the desktop process stays
too: the prefix's start-up (server, services, desktop) is paid once, outside every measurement.

Time: host wall clock from the spawn of the wine64 process to its exit (os.wait4), the same
start-up of a Windows process under Wine for the engine and its Windows peers.
Peak memory: the kernel's high-water mark of the resident set of the measured process
(ru_maxrss from wait4): exact, no sampling, and taken from the host; it includes the pages of
Wine's own libraries that the process touched, as it does for every Windows peer. Windows
programs are started by their file path, so that the measured process is the program itself
(wine64 starts programs given by name, such as msiexec, in a further process).

Diagnosis, for the cases that miss a target: one engine run under Wine's file and DLL-load
traces, counted per phase of the setup log, and one under perf, by library.

Fixtures are made here, in <build>/bench, never in the repository; the content and the peers'
packages are kept between runs (--fresh makes them again), the engine's setups are made anew
every time from the build's bin folder.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import uuid

ZOV_SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "zovscript"))
sys.path.insert(0, os.path.join(ZOV_SOURCE, "tools", "dfmc"))
from zovscript import Script, build_setup  # noqa: E402
import dfmc  # noqa: E402

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"

# Bump when the content or a peer's package changes, so that cached fixtures are made again.
FIXTURE_VERSION = 3

TEXT_FILES = 1000
BLOB_FILES = 10
BLOB_SIZE = 8 << 20
SCRIPT_STATEMENTS = 100_000
LOADING_TARGET_S = 0.25        # case 3: at most this much above the empty start-up
LOOP_ITERATIONS = 1_000_000
WEB_BLOCK_SIZE = 100 * 1024 * 1024
THROUGHPUT_TARGET = 3_000_000  # case 4: statements per second at least
STARTUP_TARGET = 1.0           # case 1: at most this times the empty NSIS installer
MEDIA_TARGET = 1.0             # case 2: at most this times 7zz x
MEDIA_FASTER = 3.0             # case 2: this many times faster than NSIS and msiexec
APPLY_TARGET = 1.05            # case 6: at most this times msiexec
NATIVE_TARGET = 1.2            # case 7: at most this times 7zz x
ROLLBACK_TARGET = 1.0          # case 7: the rollback at most this times the moves it undoes
PROBE_ITERATIONS = 200

MB = 1024 * 1024


class BenchError(Exception):
    """A fixture or a peer did not work; the case cannot be measured."""


# ---- processes ---------------------------------------------------------------------------
class Sample:
    def __init__(self, seconds, peak_kb, code):
        self.seconds = seconds
        self.peak_kb = peak_kb
        self.code = code

    def __repr__(self):
        return "Sample(%.3f s, %d KB, %d)" % (self.seconds, self.peak_kb, self.code)


def measure(cmd, env, cwd=None, timeout=600):
    """Runs cmd and returns its wall time, its peak resident set and its exit status.
    A program still running after timeout seconds is killed (its process group only)."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    start = time.perf_counter()
    killed = []

    def kill():
        killed.append(True)
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(timeout, kill)
    timer.start()
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        timer.cancel()
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if killed:
        raise TimeoutError("%s ran longer than %d s" % (" ".join(cmd[:2]), timeout))
    return Sample(seconds, usage.ru_maxrss, proc.returncode)


def run_quiet(cmd, env=None, cwd=None, timeout=1800):
    proc = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, encoding="utf-8", errors="replace")
    if proc.returncode != 0:
        raise BenchError("%s failed (%d): %s" % (" ".join(cmd[:2]), proc.returncode, proc.stdout[-2000:]))
    return proc.stdout


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineSession:
    """One private prefix and one persistent wineserver for all runs of the benchmark."""

    def __init__(self, work):
        self.prefix = os.path.join(work, "wineprefix")
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
        })
        self.started = False
        self.keeper = None

    def __enter__(self):
        subprocess.run([os.path.join(ZOV_SOURCE, "scripts", "wine-prefix.sh")], env=self.env, check=True)
        # -p: the server stays after the last process ends, and with it the services.
        if subprocess.run([WINESERVER, "-p"], env=self.env).returncode == 0:
            self.started = True
        else:
            print("bench: a wineserver already serves %s (another bench run?); it is used as it is"
                  % self.prefix, flush=True)
        # The desktop process closes about a second after its last user leaves, and the next
        # program would pay for starting it again: a command interpreter waiting on its input
        # holds it for the whole session.
        self.keeper = subprocess.Popen([WINE, "cmd"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        if self.keeper:
            self.keeper.stdin.close()
            try:
                self.keeper.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.keeper.kill()
                self.keeper.wait()
        if self.started:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        return False

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def temp_folders(self):
        """Host folders of the prefix's temporary folders (where the engine's support folder goes)."""
        users = self.drive_c("users")
        found = []
        for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
            for sub in ("Temp", os.path.join("AppData", "Local", "Temp")):
                d = os.path.join(users, user, sub)
                if os.path.isdir(d) and not os.path.islink(d):
                    found.append(d)
        return found

    def remove_support_folders(self):
        """Support folders that a failed run left behind (exit codes 13 to 15 keep them)."""
        for temp in self.temp_folders():
            for name in os.listdir(temp):
                if name.startswith("zov") and name[3:].isdigit():
                    shutil.rmtree(os.path.join(temp, name), ignore_errors=True)

    def run(self, program, args=(), cwd=None, timeout=600):
        return measure([WINE, program] + list(args), self.env, cwd=cwd, timeout=timeout)

    def msiexec(self):
        return self.drive_c("windows", "system32", "msiexec.exe")


# ---- setup log trace ---------------------------------------------------------------------
class LogTracer:
    """Reads the setup log while the engine writes it (each trace line is written at once) and
    stamps every line with the time it appeared, from the spawn of the process."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self.start = None
        self._data = b""

    def __enter__(self):
        if os.path.exists(self.path):
            os.remove(self.path)
        self.start = time.perf_counter()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._read_new(final=True)
        return False

    def _poll(self):
        while not self._stop.is_set():
            self._read_new()
            time.sleep(0.0005)

    def _read_new(self, final=False):
        # The log is small: read it whole, so that a read that caught half a character or a
        # truncation by the first write never shifts the lines.
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except OSError:
            return
        # A truncation starts the lines anew. Under Wine, Windows Installer writes its first log
        # line over the start of the engine's log when it is handed the file: the lines already
        # stamped keep their stamps.
        if len(data) < len(self._data):
            self.lines = []
        if data == self._data and not final:
            return
        now = time.perf_counter() - self.start
        self._data = data
        text = data[:len(data) & ~1].decode("utf-16-le", errors="replace")
        parts = text.split("\r\n")
        complete = parts if final and parts[-1] != "" else parts[:-1]
        for line in complete[len(self.lines):]:
            self.lines.append((now, line))


def traced_run(session, exe, args, log_path, timeout=600):
    """A run of the engine with a setup log; returns the sample and the stamped trace lines."""
    with LogTracer(log_path) as tracer:
        sample = session.run(exe, list(args) + ["/l=" + wine_path(log_path)], timeout=timeout)
    return sample, tracer.lines


def phase_table(lines, total):
    """The trace as phases: each tag to the next, with the process start and exit around them."""
    rows = []
    previous_time, previous_tag = 0.0, "(process start)"
    for stamp, tag in lines:
        rows.append((previous_tag.strip() + " -> " + tag.strip(), stamp - previous_time))
        previous_time, previous_tag = stamp, tag
    rows.append((previous_tag.strip() + " -> (process exit)", total - previous_time))
    return rows


def phases(lines, sample, least=0.01):
    return "; ".join("%s %.3f s" % (k, v) for k, v in phase_table(lines, sample.seconds) if v >= least)


def wine_trace_counts(session, exe, args, log_path, trace_path, timeout=900):
    """One run under Wine's file and DLL-load traces; per phase of the setup log (each trace
    tag to the next), the DLLs loaded and the most frequent traced file calls. The traces
    slow the run down: only the counts mean something."""
    env = dict(session.env, WINEDEBUG="+timestamp,+loaddll,+file")
    if os.path.exists(log_path):
        os.remove(log_path)
    log_arg = "/l=" + wine_path(log_path)
    with open(trace_path, "wb") as err:
        subprocess.run([WINE, exe] + list(args) + [log_arg], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=err, timeout=timeout)
    with open(log_path, "rb") as f:
        tags = [t.strip() for t in f.read().decode("utf-16-le", errors="replace").split("\r\n") if t.strip()]
    log_name = os.path.basename(log_path).lower()
    phases, current, next_tag, log_write = [], ["(before the first trace line)", {}, []], 0, False
    phases.append(current)
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split(":", 4)
            if len(parts) < 5 or parts[2] != "trace":
                continue
            channel, rest = parts[3], parts[4]
            call = rest.split(" ", 1)[0]
            if call == "CreateFileW" and log_name in rest.lower():
                # Each trace line is written through a CreateFileW of its own and one WriteFile.
                if "GENERIC_READ" in rest and next_tag < len(tags):
                    current = [tags[next_tag], {}, []]
                    phases.append(current)
                    next_tag += 1
                    log_write = True
                continue
            if channel == "loaddll" and "Loaded L" in rest:
                current[2].append(rest.split('"')[1].split("\\")[-1])
            elif (channel == "file" and call[:1].isupper() and not call.startswith(("Nt", "Rtl", "Zw"))
                  and not rest.startswith(call + " returning")):
                # The documented calls only: the layers below them repeat each one.
                if call == "WriteFile" and log_write:
                    log_write = False
                    continue
                current[1][call] = current[1].get(call, 0) + 1
    out = []
    for tag, calls, dlls in phases:
        # A phase of a call or two is the trace line's own bookkeeping or close to it.
        if sum(calls.values()) < 3 and not dlls:
            continue
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:6]
        text = tag + ": " + ", ".join("%d %s" % (n, c) for c, n in top)
        if dlls:
            text += "%s%d DLLs loaded (%s)" % ("; " if top else "", len(dlls), " ".join(dlls))
        out.append(text)
    return out


def perf_profile(session, exe, args, data_path, timeout=900):
    """One run under perf: the share of samples per library, and the hottest functions of
    Wine's own libraries (the engine and zov.lib are stripped: their code shows as one block)."""
    if not shutil.which("perf"):
        return ["perf is not installed"]
    cmd = ["perf", "record", "-q", "-F", "1000", "-o", data_path, "--", WINE, exe] + list(args)
    subprocess.run(cmd, env=session.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=timeout)
    # The report gives each sample's library and its offset there (no symbols for PE code).
    report = subprocess.run(["perf", "report", "-i", data_path, "--no-children", "--sort", "dso,sym", "--stdio",
                             "-g", "none"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            encoding="utf-8", errors="replace").stdout
    by_dso, wine_offsets = {}, {}
    for line in report.splitlines():
        fields = line.split()
        if len(fields) < 4 or not fields[0].endswith("%") or fields[0].startswith("#"):
            continue
        try:
            share = float(fields[0][:-1])
        except ValueError:
            continue
        dso, symbol = fields[1], fields[-1]
        name = "engine and zov.lib code" if dso.startswith(("perf-", "[JIT]")) or "perf-" in dso else dso
        if dso == "[JIT]":
            name = "engine and zov.lib code"
        by_dso[name] = by_dso.get(name, 0.0) + share
        if dso.endswith(".dll") and symbol.startswith("0x"):
            wine_offsets.setdefault(dso, []).append((int(symbol, 16), share))
    if not by_dso:
        return ["perf recorded nothing"]
    lines = ["samples per library: " + ", ".join(
        "%s %.0f%%" % (n, c) for n, c in sorted(by_dso.items(), key=lambda kv: -kv[1])[:8])]
    hot = {}
    wine_dir = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
    for dso, offsets in wine_offsets.items():
        path = os.path.join(wine_dir, dso)
        for name, share in _resolve(path, offsets).items():
            hot[dso + "!" + name] = hot.get(dso + "!" + name, 0.0) + share
    if hot:
        lines.append("hottest Wine functions: " + ", ".join(
            "%s %.1f%%" % (n, c) for n, c in sorted(hot.items(), key=lambda kv: -kv[1])[:8]))
    return lines


def _resolve(dll, offsets):
    """Function names of (offset, share) pairs in one of Wine's PE libraries, from its symbols."""
    import bisect
    try:
        nm = subprocess.run(["x86_64-w64-mingw32-nm", "--defined-only", dll], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, encoding="utf-8", errors="replace").stdout
        head = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", dll], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, encoding="utf-8", errors="replace").stdout
        base = int(next(l.split()[1] for l in head.splitlines() if l.startswith("ImageBase")), 16)
    except (OSError, StopIteration, ValueError):
        return {}
    syms = sorted((int(a, 16), n) for a, t, n in (l.split(" ", 2) for l in nm.splitlines() if l.count(" ") >= 2)
                  if t in "tT")
    addrs = [a for a, _ in syms]
    shares = {}
    for offset, share in offsets:
        i = bisect.bisect_right(addrs, base + offset) - 1
        name = syms[i][1] if i >= 0 else "?"
        shares[name] = shares.get(name, 0.0) + share
    return shares


# ---- fixtures ----------------------------------------------------------------------------
def _link_or_copy(source, target):
    if os.path.exists(target):
        os.remove(target)
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


class Fixtures:
    """The content, the .res archive and the peers' packages, kept in <work>/fixtures."""

    def __init__(self, work, fresh):
        self.root = os.path.join(work, "fixtures")
        self.content = os.path.join(self.root, "content")
        self.media_res = os.path.join(self.root, "media.7z")
        self.nsis_empty = os.path.join(self.root, "nsis-empty.exe")
        self.nsis_media = os.path.join(self.root, "nsis-media.exe")
        self.msi_media = os.path.join(self.root, "media.msi")
        self.msi_product = os.path.join(self.root, "media.msi.product")
        self.fresh = fresh

    def _tool_versions(self):
        out = {"version": FIXTURE_VERSION}
        for tool, args in (("7zz", []), ("makensis", ["-VERSION"]), ("wixl", ["--version"])):
            try:
                text = subprocess.run([tool] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      encoding="utf-8", errors="replace").stdout
            except OSError:
                raise BenchError("%s is missing: run scripts/setup.sh" % tool) from None
            out[tool] = text.strip().splitlines()[0] if text.strip() else ""
        return out

    def _fresh_part(self, name, versions):
        """Whether the part named needs making (missing, older, or --fresh)."""
        stamp = os.path.join(self.root, name + ".json")
        if self.fresh or not os.path.exists(stamp):
            return True
        with open(stamp) as f:
            return json.load(f) != versions

    def _stamp(self, name, versions):
        with open(os.path.join(self.root, name + ".json"), "w") as f:
            json.dump(versions, f)

    def ensure(self, need_media):
        versions = self._tool_versions()
        os.makedirs(self.root, exist_ok=True)
        if self._fresh_part("empty", versions):
            self._make_nsis_empty()
            self._stamp("empty", versions)
        if need_media and self._fresh_part("media", versions):
            print("bench: making the media content and the peers' packages (once)", flush=True)
            for path in (self.content, self.media_res, self.nsis_media, self.msi_media):
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.exists(path):
                    os.remove(path)
            self._make_content()
            errors = []
            jobs = [threading.Thread(target=_collect, args=(make, errors), daemon=True)
                    for make in (self._make_res, self._make_nsis_media, self._make_msi)]
            for j in jobs:
                j.start()
            for j in jobs:
                j.join()
            if errors:
                raise errors[0]
            self._stamp("media", versions)

    def content_files(self):
        out = []
        for dirpath, _, names in os.walk(self.content):
            for n in names:
                out.append(os.path.relpath(os.path.join(dirpath, n), self.content).replace(os.sep, "/"))
        return sorted(out)

    def _make_content(self):
        rng = random.Random(20240601)
        letters = "abcdefghijklmnopqrstuvwxyz"
        words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 10))) for _ in range(5000)]
        lines = [" ".join(rng.choices(words, k=rng.randint(6, 14))) for _ in range(20000)]
        for i in range(TEXT_FILES):
            folder = os.path.join(self.content, "docs", "%02d" % (i // 50))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "note%04d.txt" % i), "w", newline="\r\n") as f:
                f.write("\n".join(rng.choices(lines, k=rng.randint(150, 350))) + "\n")
        os.makedirs(os.path.join(self.content, "data"), exist_ok=True)
        for i in range(BLOB_FILES):
            with open(os.path.join(self.content, "data", "blob%02d.bin" % i), "wb") as f:
                f.write(rng.randbytes(BLOB_SIZE))

    def _make_res(self):
        # The archive as an authoring tool makes it by default: 7z, solid LZMA2.
        tmp = self.media_res + ".part"
        if os.path.exists(tmp):
            os.remove(tmp)
        run_quiet(["7zz", "a", "-t7z", "-bd", "-y", tmp, "."], cwd=self.content)
        os.replace(tmp, self.media_res)

    def _make_nsis_empty(self):
        nsi = os.path.join(self.root, "empty.nsi")
        with open(nsi, "w") as f:
            f.write(NSIS_HEADER % ("Empty", "nsis-empty.exe", "zlib", "nsis-empty"))
            f.write("Section\nSectionEnd\n")
        run_quiet(["makensis", "-V2", nsi], cwd=self.root)

    def _make_nsis_media(self):
        nsi = os.path.join(self.root, "media.nsi")
        with open(nsi, "w") as f:
            f.write(NSIS_HEADER % ("Media", "nsis-media.exe", "/SOLID lzma", "nsis-media"))
            f.write('Section\n  SetOutPath "$INSTDIR"\n  File /r "content\\*.*"\nSectionEnd\n')
        run_quiet(["makensis", "-V2", nsi], cwd=self.root)

    def _make_msi(self):
        product = "{" + str(uuid.uuid4()).upper() + "}"
        wxs = os.path.join(self.root, "media.wxs")
        with open(wxs, "w", encoding="utf-8") as f:
            f.write(msi_source(os.path.relpath(self.content, self.root), self.content_files(), product))
        run_quiet(["wixl", "-a", "x64", "-o", self.msi_media, wxs], cwd=self.root)
        with open(self.msi_product, "w") as f:
            f.write(product)

    def product_code(self):
        with open(self.msi_product) as f:
            return f.read().strip()


def _collect(work, errors):
    try:
        work()
    except Exception as e:  # reported by the caller after the other packages are made
        errors.append(e)


NSIS_HEADER = """Unicode true
Target amd64-unicode
Name "%s"
OutFile "%s"
SetCompressor %s
RequestExecutionLevel user
SilentInstall silent
InstallDir "$TEMP\\%s"
"""


def msi_source(content, files, product_code):
    """A wixl source installing every file of content below INSTALLDIR, one component each;
    content is the folder's path relative to where wixl runs (wixl takes no absolute path)."""
    tree = {}
    for rel in files:
        node = tree
        for part in rel.split("/")[:-1]:
            node = node.setdefault(part, {})
        node.setdefault(None, []).append(rel)
    body, refs = [], []

    def ident(kind, text):
        return kind + hashlib.sha1(text.encode()).hexdigest()[:30]

    def emit(node, path, indent):
        for rel in node.get(None, []):
            cid = ident("c", rel)
            guid = "{" + str(uuid.uuid5(uuid.NAMESPACE_URL, "zovbench/" + rel)).upper() + "}"
            body.append('%s<Component Id="%s" Guid="%s" Win64="yes"><File Id="%s" KeyPath="yes" Source="%s"/>'
                        '</Component>' % (indent, cid, guid, ident("f", rel), content + "/" + rel))
            refs.append('      <ComponentRef Id="%s"/>' % cid)
        for name in sorted(k for k in node if k):
            sub = path + "/" + name
            body.append('%s<Directory Id="%s" Name="%s">' % (indent, ident("d", sub), name))
            emit(node[name], sub, indent + "  ")
            body.append("%s</Directory>" % indent)

    emit(tree, "", " " * 8)
    upgrade = "{" + str(uuid.uuid5(uuid.NAMESPACE_URL, "zovbench/upgrade")).upper() + "}"
    return """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="%s" Name="Bench Media" Language="1033" Version="1.0.0" Manufacturer="Bench" UpgradeCode="%s">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="media.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="INSTALLDIR" Name="BenchMedia">
%s
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
%s
    </Feature>
  </Product>
</Wix>
""" % (product_code, upgrade, "\n".join(body), "\n".join(refs))


APPLY_TITLE = "Bench Apply"
NATIVE_TITLE = "Bench Native"


def native_install_script(target, revision, fail):
    """The native install of case 7: the extracted media moved into target with the action log
    on; fail: a last statement that fails (a DWORD of a text) and rolls everything back."""
    s = Script(title=NATIVE_TITLE, revision_code=revision)
    for name, value in (("NATIVE_ENGINE", "TRUE"), ("NATIVE_ERROR", "ABORT"), ("ABORTONERROR", "TRUE"),
                        ("TARGETDIR", target), ("RESULT", "")):
        s.add("Set Variable", name, value)
    for folder in ("docs", "data"):
        s.add("Copy/Move Local Files", "$SUPPORTDIR$" + folder, "*.*", "$TARGETDIR$" + folder, "", "FALSE", "|TRUE")
    if fail:
        s.add("Write Registry", "", "1|", "Software\\zovbench", "Number", "not a number", "FALSE", "TRUE")
    s.add("Apply Changes", "", "RESULT", "TRUE", "FALSE")
    s.add("If", "RESULT", "0", "COMPLETE", "TRUE")
    s.add("Terminate with Exit Code", "1")
    s.add("End")
    return s


def tag_spans(lines, opening, closing):
    """The durations between each opening tag line and the closing tag line after it."""
    spans, start = [], None
    for stamp, line in lines:
        if line == opening:
            start = stamp
        elif line == closing and start is not None:
            spans.append(stamp - start)
            start = None
    return spans


def apply_package(source, target, revision):
    """The media package as an authoring tool leaves it for the engine's 32-bit target: its
    files marked as lying in its cabinet (the engine sets the word count of uncompressed
    sources), 32-bit components under an "Intel" template, INSTALLDIR taken from
    ARPINSTALLLOCATION, the revision code as package code."""
    shutil.copyfile(source, target)
    for query in (
            "UPDATE `File` SET `Attributes`=16896",
            "UPDATE `Component` SET `Attributes`=0",
            "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
            "VALUES ('InstallFolderFromLocation', 51, 'INSTALLDIR', '[ARPINSTALLLOCATION]')",
            "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
            "VALUES ('InstallFolderFromLocation', 'ARPINSTALLLOCATION', 901)"):
        run_quiet(["msibuild", target, "-q", query], cwd=os.path.dirname(target))
    run_quiet(["msibuild", target, "-s", "Bench Media", "Bench", "Intel;1033", revision], cwd=os.path.dirname(target))


# ---- engine setups -----------------------------------------------------------------------
def empty_script(comment):
    s = Script(title="Bench")
    s.add("Comment", comment)
    return s


def loading_script(count):
    """count statements of mixed kinds with their parameters, valid for the pre-pass, whose
    first statement ends the run: only loading and the pre-pass are measured."""
    s = Script(title="Bench Load")
    s.add("Terminate Install")
    names = ["V%d" % i for i in range(500)]
    for n in names:
        s.add("Set Variable", n, "start value of %s" % n)
    block = 0
    while len(s.statements) + 16 <= count:
        v = names[block % len(names)]
        w = names[(block * 7 + 3) % len(names)]
        s.add("Set Variable", v, "value $%s$ of block %d" % (w, block))
        s.add("Mathematics", "$%s$" % v, str(block), "0", "R%d" % (block % 100))
        s.add("If", v, "3", "block", "FALSE")
        s.add("Parse String", "$%s$" % v, " ", "L%d" % (block % 50), "T%d" % (block % 50), "0", "TRUE", "FALSE")
        s.add("Else If", w, "0", "$%s$" % v, "TRUE")
        s.add("Replace String", v, "value", "text", "TRUE", "TRUE")
        s.add("Else")
        s.add("Convert Case", v, "TRUE")
        s.add("End")
        s.add("Comment", "block %d of the loading benchmark" % block)
        s.add("Set Variable", w, "commented out", flags="C")
        s.add("Label", "L%d" % block)
        s.add("Get Environment", "PATH", "E%d" % (block % 20))
        s.add("While", v, "0", "never", "FALSE")
        s.add("GoTo Label", "L%d" % block)
        s.add("Wend")
        block += 1
    while len(s.statements) < count:
        s.add("Comment", "padding")
    return s


def loop_script(iterations):
    """A While loop of iterations passes over one Mathematics; the exit code is the count."""
    s = Script(title="Bench Loop")
    s.add("Set Variable", "I", "0")
    s.add("Set Variable", "LIMIT", str(iterations))
    s.add("While", "LIMIT", "2", "$I$", "FALSE")       # LIMIT > I, compared as integers
    s.add("Mathematics", "$I$", "1", "0", "I")         # I := I + 1
    s.add("Wend")
    s.add("Terminate with Exit Code", "$I$")
    return s


def loop_statement_count(iterations):
    # Two Set Variable, the While on every pass and once more at the end, Mathematics and
    # Wend on every pass, the final statement.
    return 2 + (iterations + 1) + 2 * iterations + 1


DISPLAYS_PER_RUN = 100
DISPLAY_CONTROLS = 40


def display_dialog_text():
    """A wizard page of DISPLAY_CONTROLS controls of the kinds pages use, in the text form."""
    objects = []

    def add(cls, left, top, width, height, extra=""):
        name = "%s%d" % (cls[1:], len(objects) + 1)
        objects.append("  object %s: %s\n    Left = %d\n    Top = %d\n    Width = %d\n    Height = %d\n%s  end\n"
                       % (name, cls, left, top, width, height, extra))

    for row in range(6):
        add("TLabel", 16, 16 + row * 28, 120, 16, "    Caption = 'Label of row %d $TITLE$'\n" % row)
        add("TEdit", 140, 14 + row * 28, 160, 21, "    Text = 'Text of row %d'\n    TabOrder = %d\n" % (row, row))
    for row in range(6):
        add("TRzCheckBox", 320, 16 + row * 28, 140, 17, "    Caption = 'Option %d'\n" % row)
        add("TStaticText", 470, 16 + row * 28, 110, 17, "    Caption = 'Static %d'\n" % row)
    add("TMemo", 16, 190, 280, 90, "    Lines.Strings = (\n      'A memo line'\n      'Another line')\n")
    add("TListBox", 310, 190, 130, 90, "    Items.Strings = (\n      'One'\n      'Two'\n      'Three')\n")
    add("TComboBox", 450, 190, 130, 21, "    Items.Strings = (\n      'First'\n      'Second')\n")
    add("TTreeView", 450, 216, 130, 64)
    add("TProgressBar", 16, 290, 280, 16, "    Tag = 1\n")
    add("TGroupBox", 310, 284, 270, 40, "    Caption = 'Group'\n")
    add("TPanel", 16, 312, 280, 24, "    Caption = 'Panel $TITLE$'\n")
    add("TBevel", 0, 344, 600, 2, "    Shape = bsTopLine\n")
    add("TImage", 560, 300, 32, 32)
    add("TTrackBar", 310, 326, 180, 16)
    for tag, (left, caption) in enumerate(((330, "< &Back"), (414, "&Next >"), (500, "Cancel")), start=1):
        add("TButton", left, 356, 80, 25, "    Tag = %d\n    Caption = '%s'\n" % ((2, 1, 3)[tag - 1], caption))
    extra = 0
    while len(objects) < DISPLAY_CONTROLS:
        add("TLabel", 16 + 76 * extra, 360, 70, 16, "    Caption = 'Note %d'\n" % extra)
        extra += 1
    return ("object Controls: TForm\n  BorderStyle = bsDialog\n  Caption = 'Forty controls'\n"
            "  ClientHeight = 392\n  ClientWidth = 600\n  Font.Height = -11\n  Font.Name = 'Tahoma'\n"
            "  PixelsPerInch = 96\n" + "".join(objects) + "end\n")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(p / 100.0 * (len(ordered) - 1)))))]


class Setups:
    def __init__(self, work, bin_dir, fixtures):
        self.root = os.path.join(work, "setups")
        self.bin = bin_dir
        self.fixtures = fixtures

    def make(self, folder, script, res_files=None, res_archive=None):
        out = os.path.join(self.root, folder)
        shutil.rmtree(out, ignore_errors=True)
        if res_archive:
            exe = build_setup(self.bin, out, "setup", script, res="none")
            _link_or_copy(res_archive, os.path.join(out, "setup.res"))
        else:
            exe = build_setup(self.bin, out, "setup", script, res_files=res_files)
        return exe


# ---- statistics and the table ------------------------------------------------------------
def median(values):
    return statistics.median(values) if values else float("nan")


def fmt_s(seconds):
    return "%.3f s" % seconds


def fmt_mb(kb):
    return "%.0f MB" % (kb / 1024.0)


class Row:
    def __init__(self, case, engine, peer="", peer_value="", ratio="", target="", holds=""):
        self.cells = [case, engine, peer, peer_value, ratio, target, holds]


def print_table(rows, out=sys.stdout):
    head = ["case", "engine", "peer", "peer", "ratio", "target", "holds"]
    widths = [max(len(str(r.cells[i])) for r in rows + [Row(*head)]) for i in range(len(head))]
    line = "+".join("-" * (w + 2) for w in widths)
    print(line, file=out)
    print("|".join(" %-*s " % (w, h) for w, h in zip(widths, head)), file=out)
    print(line, file=out)
    for r in rows:
        print("|".join(" %-*s " % (w, c) for w, c in zip(widths, r.cells)), file=out)
    print(line, file=out)


def holds(ok):
    return "yes" if ok else "NO"


def interleave(rounds, contenders, prepare=None, check=None):
    """Runs every contender once per round, the order reversed every other round, after a
    warm-up round that is not kept. contenders: list of (name, function returning a Sample).
    Returns {name: [Sample, ...]}."""
    results = {name: [] for name, _ in contenders}
    for r in range(rounds + 1):
        order = contenders if r % 2 == 0 else list(reversed(contenders))
        for name, run in order:
            if prepare:
                prepare(name)
            os.sync()
            sample = run()
            if check:
                check(name, sample)
            if r > 0:
                results[name].append(sample)
        if r > 0:
            print("bench:   round %d/%d: %s" % (r, rounds, ", ".join(
                "%s %.2f s" % (name, results[name][-1].seconds) for name, _ in contenders)), flush=True)
    return results


def paired_ratio(a, b):
    return median([x.seconds / y.seconds for x, y in zip(a, b)])


def paired_difference(a, b):
    return median([x.seconds - y.seconds for x, y in zip(a, b)])


def expect_code(expected):
    def check(name, sample):
        if sample.code != expected:
            raise BenchError("%s ended with exit code %d, expected %d" % (name, sample.code, expected))
    return check


# ---- the cases ---------------------------------------------------------------------------
class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.bin = os.path.join(self.build, "bin")
        self.work = os.path.join(self.build, "bench")
        os.makedirs(self.work, exist_ok=True)
        self.rows = []
        self.notes = []
        self.raw = {}

    def log_path(self, name):
        return os.path.join(self.work, name + ".log")

    def run(self):
        for f in ("zovstub.exe", "zov.lib"):
            if not os.path.exists(os.path.join(self.bin, f)):
                raise BenchError("%s is missing in %s: build first (scripts/build.sh)" % (f, self.bin))
        cases = self.args.cases
        self.load_start = "%.1f" % os.getloadavg()[0]
        self.fixtures = Fixtures(self.work, self.args.fresh)
        self.fixtures.ensure(need_media=2 in cases or 6 in cases or 7 in cases)
        self.setups = Setups(self.work, self.bin, self.fixtures)
        self.empty_exe = self.setups.make("empty", empty_script("empty start-up"),
                                          res_files={"readme.txt": "One small file of the empty setup.\r\n"})
        with WineSession(self.work) as self.wine:
            # The first processes of a prefix start its services and its desktop.
            self.wine.run(self.empty_exe, ["/s"])
            self.wine.run(self.empty_exe, ["/s"])
            self.wine.run(self.fixtures.nsis_empty, ["/S"])
            for case in cases:
                step = {1: self.case_startup, 2: self.case_media, 3: self.case_loading, 4: self.case_throughput,
                        5: self.case_display, 6: self.case_apply, 7: self.case_native, 8: self.case_download}[case]
                print("bench: case %d" % case, flush=True)
                first_row = len(self.rows)
                self.diagnosable = None
                try:
                    step()
                except (BenchError, TimeoutError) as e:
                    self.rows.append(Row("%d %s" % (case, CASE_NAMES[case]), "failed: %s" % e))
                missed = any(r.cells[6] == "NO" for r in self.rows[first_row:])
                if self.diagnosable and (self.args.diagnose == "all" or
                                         (self.args.diagnose == "missed" and missed)):
                    self.diagnose(case, *self.diagnosable)
        print()
        print("zovstub benchmarks: %d rounds after a warm-up, medians; ratio = median of the rounds' "
              "engine/peer ratios; load average %s at the start, %s at the end, %d CPUs"
              % (self.args.runs, self.load_start, "%.1f" % os.getloadavg()[0], os.cpu_count()))
        print_table(self.rows)
        for n in self.notes:
            print("note: " + n)
        with open(os.path.join(self.work, "results.json"), "w") as f:
            json.dump({"runs": self.args.runs, "raw": self.raw,
                       "table": [r.cells for r in self.rows], "notes": self.notes}, f, indent=1)
        print("raw samples: %s" % os.path.join(self.work, "results.json"))

    def diagnose(self, case, exe, file_counts):
        """Where the engine's time goes in one case: Wine's file-call and DLL counts per phase
        of the setup log, and a perf profile by library."""
        print("bench: case %d: counting and profiling one engine run" % case, flush=True)
        self.wine.remove_support_folders()
        if file_counts:
            counts = wine_trace_counts(self.wine, exe, ["/s"], self.log_path("counts%d" % case),
                                       os.path.join(self.work, "wine-trace%d.txt" % case))
            self.notes.append("case %d counts of Wine's traced calls per phase: %s" % (case, " | ".join(counts)))
            self.wine.remove_support_folders()
        for text in perf_profile(self.wine, exe, ["/s"], os.path.join(self.work, "perf%d.data" % case)):
            self.notes.append("case %d profile: %s" % (case, text))
        self.wine.remove_support_folders()

    def keep_raw(self, case, results):
        self.raw[case] = {name: [(s.seconds, s.peak_kb, s.code) for s in samples]
                          for name, samples in results.items()}

    # 1 -------------------------------------------------------------------------------------
    def case_startup(self):
        w = self.wine
        res = interleave(self.args.runs, [
            ("engine", lambda: w.run(self.empty_exe, ["/s"])),
            ("nsis", lambda: w.run(self.fixtures.nsis_empty, ["/S"])),
        ], check=expect_code(0))
        self.keep_raw("startup", res)
        ratio = paired_ratio(res["engine"], res["nsis"])
        self.rows.append(Row("1 empty start-up", fmt_s(median([s.seconds for s in res["engine"]])),
                             "NSIS, empty, /S", fmt_s(median([s.seconds for s in res["nsis"]])),
                             "%.2fx" % ratio, "<= %.1fx" % STARTUP_TARGET, holds(ratio <= STARTUP_TARGET)))
        self.diagnosable = (self.empty_exe, True)
        sample, lines = traced_run(w, self.empty_exe, ["/s"], self.log_path("startup"))
        self.notes.append("case 1: engine phases of one run (%.2f s): %s" % (sample.seconds, phases(lines, sample)))

    # 2 -------------------------------------------------------------------------------------
    def case_media(self):
        w, fx = self.wine, self.fixtures
        exe = self.setups.make("media", empty_script("media extraction"), res_archive=fx.media_res)
        expected = len(fx.content_files())
        out7 = os.path.join(self.work, "out-7zz")
        nsis_dir = w.drive_c("bench", "nsis-media")
        msi_dir = w.drive_c("bench", "msi-media")
        product = fx.product_code()

        def count(folder):
            return sum(len(n) for _, _, n in os.walk(folder))

        def prepare(name):
            if name == "engine":
                w.remove_support_folders()
            elif name == "7zz":
                shutil.rmtree(out7, ignore_errors=True)
            elif name == "nsis":
                shutil.rmtree(nsis_dir, ignore_errors=True)
            elif name == "msi":
                # Installed products stay registered: remove it first, so that every run installs.
                measure([WINE, w.msiexec(), "/qn", "/x", product], w.env, timeout=600)
                shutil.rmtree(msi_dir, ignore_errors=True)

        def check(name, sample):
            if sample.code != 0:
                raise BenchError("%s ended with exit code %d" % (name, sample.code))
            folder = {"7zz": out7, "nsis": nsis_dir, "msi": msi_dir}.get(name)
            if folder and count(folder) != expected:
                raise BenchError("%s put %d of %d files in place" % (name, count(folder), expected))

        contenders = [
            ("engine", lambda: w.run(exe, ["/s"])),
            ("7zz", lambda: measure(["7zz", "x", "-bd", "-bso0", "-bsp0", "-y", "-o" + out7, fx.media_res],
                                    w.env)),
            ("nsis", lambda: w.run(fx.nsis_media, ["/S", "/D=" + "C:\\bench\\nsis-media"])),
            ("msi", lambda: w.run(w.msiexec(), ["/qn", "/i", wine_path(fx.msi_media),
                                                "INSTALLDIR=C:\\bench\\msi-media\\"])),
        ]
        self.diagnosable = (exe, True)
        res = interleave(self.args.runs, contenders, prepare=prepare, check=check)
        self.keep_raw("media", res)
        for folder in (out7, nsis_dir):
            shutil.rmtree(folder, ignore_errors=True)
        prepare("msi")

        e = median([s.seconds for s in res["engine"]])
        r7 = paired_ratio(res["engine"], res["7zz"])
        rn = paired_ratio(res["engine"], res["nsis"])
        rm = paired_ratio(res["engine"], res["msi"])
        size = os.path.getsize(fx.media_res) / MB
        self.rows.append(Row("2 media extraction (%.0f MB .res)" % size, fmt_s(e), "7zz x (host)",
                             fmt_s(median([s.seconds for s in res["7zz"]])), "%.2fx" % r7,
                             "<= %.1fx" % MEDIA_TARGET, holds(r7 <= MEDIA_TARGET)))
        self.rows.append(Row("", "", "NSIS, solid LZMA, /S", fmt_s(median([s.seconds for s in res["nsis"]])),
                             "%.2fx (%.1fx faster)" % (rn, 1 / rn), "%gx faster" % MEDIA_FASTER,
                             holds(rn <= 1 / MEDIA_FASTER)))
        self.rows.append(Row("", "", "wixl MSI, msiexec /qn", fmt_s(median([s.seconds for s in res["msi"]])),
                             "%.2fx (%.1fx faster)" % (rm, 1 / rm), "%gx faster" % MEDIA_FASTER,
                             holds(rm <= 1 / MEDIA_FASTER)))
        peak = max(s.peak_kb for s in res["engine"])
        peers = ", ".join("%s %s" % (n, fmt_mb(max(s.peak_kb for s in res[n]))) for n in ("7zz", "nsis", "msi"))
        self.rows.append(Row("2 peak memory of that run", fmt_mb(peak), peers, "", "", "<= 100 MB",
                             holds(peak <= 100 * 1024)))

        # Where the engine's time goes: its own trace, stamped as it is written.
        w.remove_support_folders()
        os.sync()
        sample, lines = traced_run(w, exe, ["/s"], self.log_path("media"))
        self.notes.append("case 2: engine phases of one run (%.2f s): %s" % (sample.seconds, phases(lines, sample)))

    # 6 -------------------------------------------------------------------------------------
    def case_apply(self):
        w, fx = self.wine, self.fixtures
        product = fx.product_code()
        revision = "{" + str(uuid.uuid5(uuid.NAMESPACE_URL, "zovbench/apply")).upper() + "}"
        package = os.path.join(self.work, "apply.msi")
        apply_package(fx.msi_media, package, revision)
        script = Script(title=APPLY_TITLE, product_code=product, revision_code=revision)
        script.add("Set Variable", "TARGETDIR", "C:\\bench\\apply-engine\\")
        script.add("Set Variable", "RESULT", "")
        script.add("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        script.add("If", "RESULT", "0", "COMPLETE", "TRUE")
        script.add("Terminate with Exit Code", "1")
        script.add("End")
        exe = self.setups.make("apply", script, res_files={"readme.txt": "One small file.\r\n"})
        _link_or_copy(package, os.path.join(os.path.dirname(exe), "setup.msi"))
        os.makedirs(os.path.join(os.path.dirname(exe), "data"), exist_ok=True)
        expected = len(fx.content_files())
        folders = {"engine": w.drive_c("bench", "apply-engine"), "msi": w.drive_c("bench", "apply-msi")}

        def count(folder):
            return sum(len(n) for _, _, n in os.walk(folder))

        def forget():
            # Every run installs anew: the product, and the engine's record of it, go first.
            measure([WINE, w.msiexec(), "/qn", "/x", product], w.env, timeout=600)
            for folder in folders.values():
                shutil.rmtree(folder, ignore_errors=True)
            data = w.drive_c("ProgramData")
            for name in os.listdir(data) if os.path.isdir(data) else []:
                if name == revision or (name.startswith("zov") and len(name) == 35):
                    shutil.rmtree(os.path.join(data, name), ignore_errors=True)
            for key in ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + APPLY_TITLE,
                        "HKLM\\SOFTWARE\\Trevasko\\Quillmont\\Ident.Cache\\" + product):
                measure([WINE, "reg", "delete", key, "/f", "/reg:32"], w.env)
            w.remove_support_folders()

        def check(name, sample):
            if sample.code != 0:
                raise BenchError("%s ended with exit code %d" % (name, sample.code))
            if count(folders[name]) != expected:
                raise BenchError("%s put %d of %d files in place" % (name, count(folders[name]), expected))

        contenders = [
            ("engine", lambda: w.run(exe, ["/s"])),
            ("msi", lambda: w.run(w.msiexec(), ["/qn", "/i", wine_path(package),
                                                "ARPINSTALLLOCATION=C:\\bench\\apply-msi\\"])),
        ]
        res = interleave(self.args.runs, contenders, prepare=lambda name: forget(), check=check)
        self.keep_raw("apply", res)
        forget()
        ratio = paired_ratio(res["engine"], res["msi"])
        self.rows.append(Row("6 Windows Installer apply (%.0f MB)" % (os.path.getsize(package) / MB),
                             fmt_s(median([s.seconds for s in res["engine"]])), "msiexec /qn, same package",
                             fmt_s(median([s.seconds for s in res["msi"]])), "%.2fx" % ratio,
                             "<= %.2fx" % APPLY_TARGET, holds(ratio <= APPLY_TARGET)))
        self.diagnosable = (exe, True)
        os.sync()
        sample, lines = traced_run(w, exe, ["/s"], self.log_path("apply"))
        self.notes.append("case 6: engine phases of one run (%.2f s): %s" % (sample.seconds, phases(lines, sample)))
        forget()

    # 7 -------------------------------------------------------------------------------------
    def case_native(self):
        w, fx = self.wine, self.fixtures
        revision = "{" + str(uuid.uuid5(uuid.NAMESPACE_URL, "zovbench/native")).upper() + "}"
        exe = self.setups.make("native", native_install_script("C:\\bench\\native-engine\\", revision, False),
                               res_archive=fx.media_res)
        failing = self.setups.make("native-rollback",
                                   native_install_script("C:\\bench\\native-rollback\\", revision, True),
                                   res_archive=fx.media_res)
        expected = len(fx.content_files())
        out7 = os.path.join(self.work, "out-7zz")
        folders = {"engine": w.drive_c("bench", "native-engine"), "rollback": w.drive_c("bench", "native-rollback"),
                   "7zz": out7, "nsis": w.drive_c("bench", "nsis-native")}
        spans = []

        def count(folder):
            return sum(len(n) for _, _, n in os.walk(folder))

        def forget():
            # Every run installs anew: the engine's record of the last one goes first.
            for folder in folders.values():
                shutil.rmtree(folder, ignore_errors=True)
            data = w.drive_c("ProgramData")
            for name in os.listdir(data) if os.path.isdir(data) else []:
                if name == revision or (name.startswith("zov") and len(name) == 35):
                    shutil.rmtree(os.path.join(data, name), ignore_errors=True)
            for key in ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NATIVE_TITLE,):
                measure([WINE, "reg", "delete", key, "/f", "/reg:32"], w.env)
            w.remove_support_folders()

        def rollback_run():
            sample, lines = traced_run(w, failing, ["/s"], self.log_path("native-rollback"))
            installs = tag_spans(lines, "      <NATIVE INSTALL>", "      </NATIVE INSTALL>")
            rollbacks = tag_spans(lines, "      <NATIVE ROLLBACK>", "      </NATIVE ROLLBACK>")
            if len(installs) < 2 or len(rollbacks) != 1:
                raise BenchError("the failing native setup logged %d installs and %d rollbacks"
                                 % (len(installs), len(rollbacks)))
            spans.append((sum(installs[:2]), rollbacks[0]))
            return sample

        def check(name, sample):
            if sample.code != 0:
                raise BenchError("%s ended with exit code %d" % (name, sample.code))
            if name == "rollback":
                if count(folders[name]) != 0:
                    raise BenchError("the rollback left %d files" % count(folders[name]))
            elif count(folders[name]) != expected:
                raise BenchError("%s put %d of %d files in place" % (name, count(folders[name]), expected))

        contenders = [
            ("engine", lambda: w.run(exe, ["/s"])),
            ("7zz", lambda: measure(["7zz", "x", "-bd", "-bso0", "-bsp0", "-y", "-o" + out7, fx.media_res], w.env)),
            ("nsis", lambda: w.run(fx.nsis_media, ["/S", "/D=" + "C:\\bench\\nsis-native"])),
            ("rollback", rollback_run),
        ]
        self.diagnosable = (exe, True)
        res = interleave(self.args.runs, contenders, prepare=lambda name: forget(), check=check)
        self.keep_raw("native", res)
        # The warm-up round's spans are not kept, as its samples are not.
        spans = spans[-self.args.runs:]
        self.raw["native-spans"] = spans
        e = median([s.seconds for s in res["engine"]])
        r7 = paired_ratio(res["engine"], res["7zz"])
        rn = paired_ratio(res["engine"], res["nsis"])
        size = os.path.getsize(fx.media_res) / MB
        self.rows.append(Row("7 native install (%.0f MB .res)" % size, fmt_s(e), "7zz x (host)",
                             fmt_s(median([s.seconds for s in res["7zz"]])), "%.2fx" % r7,
                             "<= %.1fx" % NATIVE_TARGET, holds(r7 <= NATIVE_TARGET)))
        self.rows.append(Row("", "", "NSIS, solid LZMA, /S", fmt_s(median([s.seconds for s in res["nsis"]])),
                             "%.2fx" % rn, "", ""))
        ratio = median([back / forth for forth, back in spans])
        self.rows.append(Row("7 rollback of the whole payload", fmt_s(median([b for _, b in spans])),
                             "its install (the moves)", fmt_s(median([f for f, _ in spans])), "%.2fx" % ratio,
                             "<= %.1fx" % ROLLBACK_TARGET, holds(ratio <= ROLLBACK_TARGET)))
        peak = max(s.peak_kb for s in res["engine"])
        self.rows.append(Row("7 peak memory", fmt_mb(peak), "rollback run %s, 7zz %s, nsis %s" % (
            fmt_mb(max(s.peak_kb for s in res["rollback"])), fmt_mb(max(s.peak_kb for s in res["7zz"])),
            fmt_mb(max(s.peak_kb for s in res["nsis"]))), "", "", "reported", ""))
        forget()
        os.sync()
        sample, lines = traced_run(w, exe, ["/s"], self.log_path("native"))
        # The moves write a line per file: the phases between the statements' own tags say more.
        tags = [(t, l) for t, l in lines if not l.lstrip(" ").startswith("< ")]
        self.notes.append("case 7: engine phases of one run (%.2f s): %s" % (sample.seconds, phases(tags, sample, 0.02)))
        forget()

    # 3 -------------------------------------------------------------------------------------
    def case_loading(self):
        w = self.wine
        script = loading_script(SCRIPT_STATEMENTS)
        exe = self.setups.make("loading", script, res_files={"readme.txt": "One small file.\r\n"})
        size = os.path.getsize(exe) - os.path.getsize(os.path.join(self.bin, "zovstub.exe"))
        probe, lines = traced_run(w, exe, ["/s"], self.log_path("loading"), timeout=300)
        tags = [t.strip() for _, t in lines]
        interpreted = "</CompileScript>" in tags
        self.diagnosable = (exe, True)
        res = interleave(self.args.runs, [
            ("engine", lambda: w.run(exe, ["/s"], timeout=300)),
            ("empty", lambda: w.run(self.empty_exe, ["/s"])),
        ], check=expect_code(0) if interpreted else None)
        self.keep_raw("loading", res)
        above = paired_difference(res["engine"], res["empty"])
        empty = fmt_s(median([s.seconds for s in res["empty"]]))
        name = "3 script loading (%dk statements)" % (SCRIPT_STATEMENTS // 1000)
        if probe.code == 314:
            self.rows.append(Row(name, "failed: the pre-pass rejected the script (exit code 314)"))
        elif not interpreted:
            self.rows.append(Row(name, "not measurable yet", "empty start-up", empty, "", "<= +%.2f s" % LOADING_TARGET_S, ""))
            self.notes.append("case 3: the engine ran no pre-pass (no \"</CompileScript>\" in its log, exit "
                              "code %d); reading the %.1f MB script alone took +%.3f s over the empty "
                              "start-up" % (probe.code, size / MB, above))
        else:
            self.rows.append(Row(name, "+%.3f s" % above, "empty start-up", empty, "+%.3f s" % above,
                                 "<= +%.2f s" % LOADING_TARGET_S, holds(above <= LOADING_TARGET_S)))
            self.notes.append("case 3: engine phases of one run (%.2f s): %s" % (probe.seconds, phases(lines, probe)))

    # 4 -------------------------------------------------------------------------------------
    def case_throughput(self):
        w = self.wine
        name = "4 interpreter throughput"
        probe_exe = self.setups.make("loop-probe", loop_script(PROBE_ITERATIONS), res_files={"readme.txt": "x"})
        code = self.whole_exit_code(probe_exe, timeout=60)
        if code != PROBE_ITERATIONS:
            self.rows.append(Row(name, "not measurable yet", "empty start-up", "", "", ">= %d st/s" % THROUGHPUT_TARGET, ""))
            self.notes.append("case 4: a While loop of %d passes over \"Mathematics\" ended with exit code %s, "
                              "not %d: the interpreter, \"While\", \"Mathematics\" or \"Terminate with Exit "
                              "Code\" does not run yet" % (PROBE_ITERATIONS, code, PROBE_ITERATIONS))
            return
        exe = self.setups.make("loop", loop_script(LOOP_ITERATIONS), res_files={"readme.txt": "x"})
        statements = loop_statement_count(LOOP_ITERATIONS)
        self.diagnosable = (exe, False)
        runs = self.args.runs
        codes = {"engine": LOOP_ITERATIONS & 0xFF, "empty": 0}   # the host sees the low 8 bits

        def check(name, sample):
            expect_code(codes[name])(name, sample)

        res = interleave(runs, [
            ("engine", lambda: w.run(exe, ["/s"], timeout=900)),
            ("empty", lambda: w.run(self.empty_exe, ["/s"])),
        ], check=check)
        self.keep_raw("throughput", res)
        above = paired_difference(res["engine"], res["empty"])
        rate = statements / above if above > 0 else float("inf")
        self.rows.append(Row(name + " (%d rounds)" % runs, "%.0f st/s" % rate, "empty start-up",
                             fmt_s(median([s.seconds for s in res["empty"]])),
                             "+%.3f s for %d statements" % (above, statements), ">= %d st/s" % THROUGHPUT_TARGET,
                             holds(rate >= THROUGHPUT_TARGET)))

    # 5 -------------------------------------------------------------------------------------
    def case_display(self):
        program = os.path.join(self.bin, "zovdisplay.exe")
        if not os.path.exists(program):
            raise BenchError("zovdisplay.exe is missing in %s: build the zovdisplay target" % self.bin)
        folder = os.path.join(self.work, "display")
        os.makedirs(folder, exist_ok=True)
        definition = os.path.join(folder, "Controls.dfm")
        with open(definition, "wb") as f:
            f.write(dfmc.compile_text(display_dialog_text()))
        with open(definition + ".zovf", "wb"):
            pass  # a dialog without rules still has its rules file
        displays = DISPLAYS_PER_RUN
        runs = []
        for r in range(self.args.runs + 1):
            proc = subprocess.run([WINE, program, wine_path(definition), str(displays)], env=self.wine.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600,
                                  encoding="utf-8", errors="replace")
            times = [int(line.split()[2]) / 1000.0 for line in proc.stdout.splitlines()
                     if line.startswith("DISPLAY ")]
            if proc.returncode != 0 or len(times) != displays:
                raise BenchError("zovdisplay ended with %d after %d of %d displays: %s"
                                 % (proc.returncode, len(times), displays, proc.stderr.strip()[-500:]))
            if r > 0:
                runs.append(times)
                print("bench:   round %d/%d: median %.2f ms per display" % (r, self.args.runs, median(times[1:])),
                      flush=True)
        self.raw["display"] = runs
        later = [t for times in runs for t in times[1:]]
        first = median([times[0] for times in runs])
        self.rows.append(Row("5 dialog display (%d controls)" % DISPLAY_CONTROLS,
                             "%.2f ms per display" % median(later), "first display of a run", "%.2f ms" % first,
                             "", "reported", ""))
        self.notes.append("case 5: %d displays per run, %d runs; per display, from the start of its preparation "
                          "to the last paint of the dialog and its controls: median %.2f ms, 90th percentile "
                          "%.2f ms, slowest %.2f ms (the first display of each run apart: median %.2f ms)"
                          % (displays, len(runs), median(later), percentile(later, 90), max(later), first))

    # 8 -------------------------------------------------------------------------------------
    def case_download(self):
        program = os.path.join(self.bin, "zovwebfetch.exe")
        curl = shutil.which("curl")
        if not os.path.exists(program):
            raise BenchError("zovwebfetch.exe is missing in %s: build the zovwebfetch target" % self.bin)
        if not curl:
            raise BenchError("curl is missing on the host")
        sys.path.insert(0, os.path.join(ZOV_SOURCE, "tests", "e2e"))
        from webserver import WebServer
        w = self.wine
        block = random.Random(8).randbytes(WEB_BLOCK_SIZE)
        folder = w.drive_c("bench", "web")
        os.makedirs(folder, exist_ok=True)
        targets = {"light": os.path.join(folder, "light.7zip"), "http": os.path.join(folder, "http.7zip"),
                   "curl": os.path.join(self.work, "curl.7zip")}
        cache = w.drive_c("users")
        runs = [0]

        def url(web):
            runs[0] += 1
            return web.url("/block.7zip?run=%d" % runs[0])

        def prepare(name):
            for path in targets.values():
                if os.path.exists(path):
                    os.remove(path)
            # The moniker's copies in the user's download cache: 100 MB a run.
            for user in os.listdir(cache):
                shutil.rmtree(os.path.join(cache, user, "AppData", "Local", "Microsoft", "Windows", "INetCache"),
                              ignore_errors=True)

        def check(name, sample):
            if sample.code != 0:
                raise BenchError("%s ended with exit code %d" % (name, sample.code))
            if os.path.getsize(targets[name]) != WEB_BLOCK_SIZE:
                raise BenchError("%s did not fetch the whole block" % name)

        with WebServer(max_requests=10 * (self.args.runs + 1)) as web:
            web.add("/block.7zip", block)
            res = interleave(self.args.runs, [
                ("light", lambda: w.run(program, ["--quiet", url(web), wine_path(targets["light"])])),
                ("http", lambda: w.run(program, ["--quiet", "--http", url(web), wine_path(targets["http"])])),
                ("curl", lambda: measure([curl, "-s", "-f", "-o", targets["curl"], url(web)], None)),
            ], prepare=prepare, check=check)
        prepare(None)
        self.keep_raw("download", res)
        for name, label in (("light", "URL moniker"), ("http", "HTTP client")):
            ratio = paired_ratio(res[name], res["curl"])
            self.rows.append(Row("8 web download (100 MB), %s" % label, fmt_s(median([s.seconds for s in res[name]])),
                                 "curl", fmt_s(median([s.seconds for s in res["curl"]])), "%.2fx" % ratio,
                                 "<= 1.3x", holds(ratio <= 1.3)))

    def whole_exit_code(self, exe, timeout):
        """The whole exit code of a setup (the host sees 8 bits only), through zovexit."""
        runner = os.path.join(self.bin, "zovexit.exe")
        if not os.path.exists(runner):
            raise BenchError("zovexit.exe is missing in %s: build the zovexit target" % self.bin)
        env = dict(self.wine.env, ZOVEXIT_TIMEOUT=str(timeout * 1000))
        proc = subprocess.run([WINE, runner, wine_path(exe), "/s"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout + 60, encoding="utf-8",
                              errors="replace")
        for line in reversed(proc.stdout.splitlines()):
            if line.startswith("ZOVEXIT "):
                value = line.split()[1]
                return int(value) if value.isdigit() else value
        return None


CASE_NAMES = {1: "empty start-up", 2: "media extraction", 3: "script loading", 4: "interpreter throughput",
              5: "dialog display", 6: "Windows Installer apply", 7: "native install", 8: "web download"}


def main(argv=None):
    ap = argparse.ArgumentParser(description="Benchmarks of zovstub against peers under 64-bit Wine.")
    ap.add_argument("--build", required=True, help="built x86_64 folder (its bin holds zovstub.exe)")
    ap.add_argument("--runs", type=int, default=5, help="rounds per case after the warm-up (default 5)")
    ap.add_argument("--quick", action="store_true", help="3 rounds per case")
    ap.add_argument("--cases", default="1,2,3,4,5,6,7,8", help="cases to run, such as 1,2")
    ap.add_argument("--fresh", action="store_true", help="make the cached content and peers again")
    ap.add_argument("--diagnose", choices=("missed", "all", "none"), default="missed",
                    help="count Wine's file calls per phase and profile one engine run with perf: for the "
                         "cases that miss a target (default), all cases, or none")
    args = ap.parse_args(argv)
    if args.quick:
        args.runs = 3
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    try:
        args.cases = sorted({int(c) for c in args.cases.split(",") if c.strip()})
    except ValueError:
        ap.error("--cases takes numbers 1 to 8")
    if not args.cases or any(c not in CASE_NAMES for c in args.cases):
        ap.error("--cases takes numbers 1 to 8")
    try:
        Bench(args).run()
    except BenchError as e:
        print("bench: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
