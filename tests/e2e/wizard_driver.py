"""Walks the engine's wizard on the display as a person would, for the end-to-end tests and
for scripts/sample.sh.

The windows are read by the zovwin fixture (zovwin --list: every window of the Wine session
with its controls, texts, states and screen positions); the input is real X input through
xdotool (a click at a control's screen position, typed keys), and only where X cannot reach a
message is posted (zovwin --post). Screenshots are taken of the X display (xwd, cut out with
ImageMagick's convert). What progress bars are given is recorded inside the engine's process
(record_progress, progress_record: zovwin's hook library), not sampled from outside.

    driver = WizardDriver()
    run = driver.start(exe, ["/l=..."])          # the engine runs in the background
    page = driver.wait_page("Welcome")            # a visible dialog whose caption holds the text
    driver.screenshot(page, "welcome.png")
    driver.click(page.button("Next"))
    ...
    code = run.wait()

Needs DISPLAY (scripts/run-tests.sh and scripts/sample.sh start a private Xvfb).
"""

import collections
import os
import shutil
import subprocess
import sys
import threading
import time

import zovtest
from zovtest import ZOV_BIN

ZOVWIN = os.path.join(ZOV_BIN, "zovwin.exe")

# The window class of the forms of the form layer (the wizard's dialogs), and of message boxes.
FORM_CLASS = "ZovWinControl"
MESSAGE_BOX_CLASS = "#32770"


class DriverError(AssertionError):
    """The wizard did not show what the walk expected in time."""


def _unfield(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"t": "\t", "r": "\r", "n": "\n", "\\": "\\"}.get(nxt, nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def plain_caption(text):
    """A caption as a person reads it: without the "&" of its mnemonic."""
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


class Control:
    def __init__(self, fields):
        (self.handle, self.parent, self.cls, left, top, width, height, state, self.value,
         text) = fields
        self.handle, self.parent = int(self.handle), int(self.parent)
        self.rect = (int(left), int(top), int(width), int(height))
        self.enabled = state[0] == "E"
        self.visible = state[1] == "V"
        self.focused = state[2] == "F"
        self.answered = state[3:4] != "H"    # False: the window was busy, value and text are not its own
        self.text = _unfield(text)
        self.items = []          # the Items of a list box or combo box

    @property
    def caption(self):
        return plain_caption(self.text)

    @property
    def center(self):
        left, top, width, height = self.rect
        return left + width // 2, top + height // 2

    def progress(self):
        """(position, minimum, maximum) of a progress bar or track bar."""
        pos, low, high = (int(x) for x in self.value.split("/"))
        return pos, low, high

    def __repr__(self):
        return "Control(%s %r %s%s)" % (self.cls, self.text, "E" if self.enabled else "-", self.value)


class Item:
    """An item of a list box or combo box; point: its screen point (None when not shown)."""

    def __init__(self, text, selected, x, y):
        self.text = text
        self.selected = selected
        self.point = (x, y) if x >= 0 else None

    def __repr__(self):
        return "Item(%r%s)" % (self.text, ", selected" if self.selected else "")


class Page:
    """A visible top-level window and the windows inside it, as read at one moment."""

    def __init__(self, fields):
        self.handle, self.cls, left, top, width, height, client_left, client_top, state, text = fields
        self.handle = int(self.handle)
        self.rect = (int(left), int(top), int(width), int(height))
        self.client_origin = (int(client_left), int(client_top))
        self.enabled = state[0] == "E"
        self.caption = _unfield(text)
        self.controls = []

    def find(self, cls=None, text=None, enabled=None):
        """The visible controls of the class (letter case ignored) whose caption holds text."""
        out = []
        for c in self.controls:
            if not c.visible:
                continue
            if cls and c.cls.lower() != cls.lower():
                continue
            if text is not None and text.lower() not in c.caption.lower():
                continue
            if enabled is not None and c.enabled != enabled:
                continue
            out.append(c)
        return out

    def one(self, cls=None, text=None):
        found = self.find(cls, text)
        if len(found) != 1:
            raise DriverError("%r: expected one %s %r, found %r" % (self.caption, cls or "control", text, found))
        return found[0]

    def at(self, x, y):
        """The screen point of a point of the client area (a position of the dialog's design)."""
        return self.client_origin[0] + x, self.client_origin[1] + y

    def button(self, text):
        """The push button whose caption holds text ("Next" finds "&Next >")."""
        return self.one("Button", text)

    def texts(self):
        """The texts of the page's windows that show one (static texts, buttons, edits)."""
        return [c.caption for c in self.controls if c.visible and c.text]

    def __repr__(self):
        return "Page(%r, %d controls)" % (self.caption, len(self.controls))


class Inspector:
    """One zovwin --serve process of the current prefix, kept for every read: a process start
    under Wine costs seconds on a busy machine. It also keeps the prefix's server up."""

    _current = None
    _lock = threading.Lock()

    def __init__(self):
        self.prefix = zovtest.wine_prefix()
        self.display = os.environ.get("DISPLAY")
        self.recording = False   # a progress record was started (it lives as long as the process)
        self.proc = subprocess.Popen([zovtest.ZOV_WINE_RUN, ZOVWIN, "--serve"], env=zovtest.wine_env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     encoding="utf-8", errors="replace")

    @classmethod
    def current(cls):
        """The inspector of the prefix and display in force (a new one when they changed)."""
        with cls._lock:
            c = cls._current
            if (c is None or c.proc.poll() is not None or c.prefix != zovtest.wine_prefix()
                    or c.display != os.environ.get("DISPLAY")):
                if c is not None:
                    c.close()
                cls._current = cls()
            return cls._current

    @classmethod
    def close_current(cls):
        with cls._lock:
            if cls._current is not None:
                cls._current.close()
                cls._current = None

    def ask(self, command, end):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise DriverError("zovwin --serve ended")
            line = line.rstrip("\r\n")
            if end(line):
                return lines, line
            lines.append(line)

    def close(self):
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(30)
        except (OSError, subprocess.TimeoutExpired, ValueError):
            self.proc.kill()
            self.proc.wait()


def read_windows():
    """Every visible top-level window of the Wine session with its controls."""
    inspector = Inspector.current()
    with Inspector._lock:
        lines, _ = inspector.ask("list", lambda line: line == "END")
    pages, by_handle = [], {}
    for line in lines:
        fields = line.split("\t")
        if fields[0] == "WINDOW" and len(fields) == 11:
            page = Page(fields[1:])
            pages.append(page)
        elif fields[0] == "CONTROL" and len(fields) == 11 and pages:
            control = Control(fields[1:])
            pages[-1].controls.append(control)
            by_handle[control.handle] = control
        elif fields[0] == "ITEM" and len(fields) == 7:
            owner = by_handle.get(int(fields[1]))
            if owner is not None:
                owner.items.append(Item(_unfield(fields[6]), fields[3] == "1", int(fields[4]), int(fields[5])))
    return pages


# The progress bar's messages (commctrl.h) after which the record holds a state.
PBM_SETRANGE, PBM_SETPOS, PBM_DELTAPOS, PBM_STEPIT, PBM_SETRANGE32 = 0x401, 0x402, 0x403, 0x405, 0x406


class ProgressChange(collections.namedtuple("ProgressChange", "bar position minimum maximum tick message")):
    """A state a progress bar was given, as the record took it inside the engine's process after
    the message (0: the bar's state when the record began); tick: the engine's GetTickCount."""

    @property
    def value(self):
        return self.position, self.minimum, self.maximum

    @property
    def from_range(self):
        """Taken after a change of the range alone: the position is the one the bar had, kept
        inside the new range (the engine sets a bar's range, then its position)."""
        return self.message in (PBM_SETRANGE, PBM_SETRANGE32)


def record_progress(handle):
    """Starts the record of every state the progress bars of the window's thread are given
    (zovwin's hook inside the engine's process), in place of an earlier record."""
    inspector = Inspector.current()
    with Inspector._lock:
        _, answer = inspector.ask("record %d" % handle, lambda line: line == "OK" or line.startswith("FAILED"))
    if answer != "OK":
        raise DriverError("the progress record could not be started on window %d: %s" % (handle, answer[7:]))
    inspector.recording = True


def progress_record(bar=None):
    """The changes recorded since record_progress, in order (of one bar when a handle is given)."""
    inspector = Inspector.current()
    with Inspector._lock:
        lines, _ = inspector.ask("progress", lambda line: line == "END")
    if not lines or not lines[0].startswith("RECORD "):
        raise DriverError("no progress record is running (%s)"
                          % ("zovwin --serve was started again" if not inspector.recording else "zovwin lost it"))
    lost = int(lines[0].split()[3])
    if lost:
        raise DriverError("the progress record was full: %d changes lost" % lost)
    changes = [ProgressChange(*(int(n) for n in line.split()[1:])) for line in lines[1:] if line.startswith("CHANGE ")]
    return [c for c in changes if bar is None or c.bar == bar]


def post_message(handle, message, wparam=0, lparam=0):
    inspector = Inspector.current()
    with Inspector._lock:
        _, answer = inspector.ask("post %d %d %d %d" % (handle, message, wparam, lparam),
                                  lambda line: line in ("OK", "FAILED"))
    return answer == "OK"


class PrivateSession:
    """A display (Xvfb) and a Wine prefix of their own, for tests whose clicks must not land on
    another test's window: os.environ points DISPLAY and WINEPREFIX at them while it lasts."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.saved = {}
        self.xvfb = None

    def __enter__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            raise DriverError("Xvfb gave no display")
        for name, value in (("DISPLAY", ":" + number.decode().strip()), ("WINEPREFIX", self.prefix)):
            self.saved[name] = os.environ.get(name)
            os.environ[name] = value
        Inspector.current()
        return self

    def __exit__(self, *exc):
        Inspector.close_current()
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=dict(os.environ), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        return False


class EngineRun:
    """The engine running in the background; wait() gives its whole exit code."""

    def __init__(self, exe, args, env, timeout, temp_dir):
        self.result = {}
        self.timeout = timeout

        def run():
            try:
                self.result["code"] = zovtest.run_engine(exe, args, env=env, timeout=timeout, temp_dir=temp_dir)
            except Exception as e:  # handed to wait()
                self.result["error"] = e

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def running(self):
        return self.thread.is_alive()

    def wait(self, timeout=None):
        self.thread.join(timeout if timeout is not None else self.timeout + 60)
        if self.thread.is_alive():
            raise DriverError("the engine did not end in time")
        if "error" in self.result:
            raise self.result["error"]
        return self.result["code"]


class WizardDriver:
    def __init__(self, shots=None, poll=0.2):
        if not os.environ.get("DISPLAY"):
            raise DriverError("no DISPLAY: run through scripts/run-tests.sh or scripts/sample.sh")
        for tool in ("xdotool", "xwd", "convert"):
            if not shutil.which(tool):
                raise DriverError("%s is missing: run scripts/setup.sh" % tool)
        self.shots = shots
        self.poll = poll
        self.run = None
        self.seen = []           # captions of the pages met, in order (a page again when met again)
        self._last_handle = None

    # ---- the engine -----------------------------------------------------------------------
    def start(self, exe, args=(), env=None, timeout=240, temp_dir=None):
        # The first Wine process of a session starts its server and desktop, which keep that
        # process's output open: the inspector goes first, so that the engine's run ends with
        # the engine.
        Inspector.current()
        self.run = EngineRun(exe, list(args), env, timeout, temp_dir)
        return self.run

    def end_run(self):
        """Ends an engine that is still running (a walk that failed half-way), with every other
        process of the prefix, so that its windows do not stay in the next walk's way."""
        if self.run is None or not self.run.running():
            return
        Inspector.close_current()
        subprocess.run(["/usr/lib/wine/wineserver64", "-k"], env=zovtest.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.run.thread.join(60)

    # ---- reading --------------------------------------------------------------------------
    def pages(self, cls=FORM_CLASS):
        return [p for p in read_windows() if p.cls == cls]

    def wait_for(self, what, check, timeout=60):
        """Polls the windows until check(pages) gives something; returns it."""
        until = time.monotonic() + timeout
        while True:
            found = check(read_windows())
            if found:
                return found
            if self.run is not None and not self.run.running():
                # One more look: the last window may have gone with the process.
                raise DriverError("the engine ended while waiting for %s (exit code %s)"
                                  % (what, self.run.result.get("code", self.run.result.get("error"))))
            if time.monotonic() > until:
                raise DriverError("no %s within %d s; on screen: %r" % (what, timeout, read_windows()))
            time.sleep(self.poll)

    def wait_page(self, caption, timeout=60, new=True, check=None):
        """The visible dialog whose caption holds the text. new: a window other than the page
        the last wait returned (a page shown again after another counts as new). check: a
        further condition on the page (such as its controls being filled)."""

        def look(windows):
            # While pages fade or slide ("FX") the old page is on screen too: the new one is
            # there once the change is over.
            if len([w for w in windows if w.cls == FORM_CLASS]) > 1:
                return None
            for p in windows:
                if p.cls != FORM_CLASS or caption.lower() not in p.caption.lower():
                    continue
                if new and p.handle == self._last_handle:
                    continue
                if check and not check(p):
                    continue
                return p
            return None

        page = self.wait_for("page %r" % caption, look, timeout)
        self._last_handle = page.handle
        self.seen.append(page.caption)
        return page

    def wait_gone(self, page, timeout=30):
        """Waits until the page's window is no longer visible."""
        self.wait_for("%r to go" % page.caption,
                      lambda ws: all(p.handle != page.handle for p in ws) or None, timeout)

    def reread(self, page):
        """The same window read again (its controls' states now)."""
        for p in read_windows():
            if p.handle == page.handle:
                return p
        raise DriverError("%r is no longer on screen" % page.caption)

    def wait_message_box(self, timeout=30):
        return self.wait_for("a message box", lambda ws: next(
            (p for p in ws if p.cls == MESSAGE_BOX_CLASS), None), timeout)

    # ---- input ----------------------------------------------------------------------------
    def click(self, control, settle=0.3):
        """A left click at the middle of the control, with the X pointer."""
        x, y = control.center
        self._move_pointer(x, y)
        self._xdotool("click", "1")
        time.sleep(settle)

    def click_at(self, x, y, settle=0.3, double=False):
        self._move_pointer(x, y)
        self._xdotool("click", "--repeat", "2" if double else "1", "--delay", "80", "1")
        time.sleep(settle)

    def type_text(self, text, settle=0.3):
        """Types the text into the window that has the keyboard focus."""
        self._xdotool("type", "--delay", "30", text)
        time.sleep(settle)

    def key(self, *names, settle=0.3):
        self._xdotool("key", "--delay", "50", *names)
        time.sleep(settle)

    def post(self, control, message, wparam=0, lparam=0):
        """Posts a message to a control (input that X events cannot give)."""
        if not post_message(control.handle, message, wparam, lparam):
            raise DriverError("posting %d to %r failed" % (message, control))

    def answer_message_box(self, button_text, shot=None):
        """Waits for a message box and presses its button with the mouse; returns the box."""
        box = self.wait_message_box()
        if shot:
            self.screenshot(box, shot)
        self.click(box.button(button_text))
        self.wait_for("the message box to close",
                      lambda ws: all(p.handle != box.handle for p in ws) or None, 30)
        return box

    def _move_pointer(self, x, y):
        """Moves the X pointer and waits until it is there. xdotool's own wait for the move
        waits its full 15 s when the pointer stands there already (the Next button of one page
        is where the last page's was)."""
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=True, timeout=30,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout
        at = dict(line.split("=", 1) for line in where.splitlines() if "=" in line)
        if (at.get("X"), at.get("Y")) == (str(x), str(y)):
            return
        self._xdotool("mousemove", "--sync", str(x), str(y))

    def _xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    # ---- pictures -------------------------------------------------------------------------
    def screenshot(self, page, name, margin=0):
        """A PNG of the page's window as it is on the display now; returns its path."""
        path = name if os.path.isabs(name) or not self.shots else os.path.join(self.shots, name)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        left, top, width, height = page.rect
        crop = "%dx%d+%d+%d" % (width + 2 * margin, height + 2 * margin, max(0, left - margin), max(0, top - margin))
        xwd = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE, check=True, timeout=30)
        subprocess.run(["convert", "xwd:-", "-crop", crop, "+repage", "png:" + path], input=xwd.stdout,
                       check=True, timeout=60)
        return path

    def find_colour(self, control, rgb):
        """The screen point of the first pixel of the colour inside the control, row by row, as
        a person spots a blue link; None when the control shows no such pixel."""
        left, top, width, height = control.rect
        xwd = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE, check=True, timeout=30)
        ppm = subprocess.run(["convert", "xwd:-", "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                              "-strip", "-depth", "8", "ppm:-"], input=xwd.stdout, stdout=subprocess.PIPE, check=True,
                             timeout=60).stdout
        # P6 header: magic, width, height, maximum, each followed by one blank ("#" comments between).
        fields, at = [], 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace() or ppm[at:at + 1] == b"#":
                if ppm[at:at + 1] == b"#":
                    at = ppm.index(b"\n", at)
                at += 1
            end = at
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[at:end])
            at = end
        at += 1
        w, h = int(fields[1]), int(fields[2])
        wanted = bytes(rgb)
        for y in range(h):
            row = ppm[at + y * w * 3:at + (y + 1) * w * 3]
            for x in range(w):
                if row[x * 3:x * 3 + 3] == wanted:
                    return left + x, top + y
        return None


# ---- the sample setup's walk ----------------------------------------------------------------
# The accept box of the License page, at its place in the page's design (tools/sample/dialogs).
LICENSE_ACCEPT_BOX = (16 + 8, 258 + 8)
# The colour of the links of the read-me page (the viewer's default, blue).
README_LINK_COLOUR = (0, 0, 255)


# The positions the Windows Installer apply reports against its own range of 0 to 100, before
# Windows Installer's own range takes over (install/windowsinstaller/InstallerApply).
APPLY_STEPS = (0, 50, 100)


def apply_progress_fault(changes):
    """What is wrong with the states the Progress page's bar was given during an apply, as one
    text, or None: every state lies inside its own range; within one range the position never
    goes back (but for the first state of a range, whose position is the one carried over from
    the range before); the page starts at 0 of 0 to 100 and is then given only the apply's own
    steps against that range, until Windows Installer's range (minimum 0, a maximum above 100
    that may only grow) takes over for good. Whether a refresh of the page fell inside a fast
    install decides only how many of these states there are."""
    values = [c.value for c in changes]
    if not changes:
        return "the bar was given nothing"
    if changes[0].value != (0, 0, 100):
        return "the page did not start at 0 of 0 to 100: %r" % values
    installer = False
    for before, c in zip([None] + changes[:-1], changes):
        if not c.minimum <= c.position <= c.maximum:
            return "%r lies outside its range: %r" % (c.value, values)
        same_range = before is not None and (before.minimum, before.maximum) == (c.minimum, c.maximum)
        if same_range and c.position < before.position and not before.from_range:
            return "the position went back from %r to %r: %r" % (before.value, c.value, values)
        if (c.minimum, c.maximum) == (0, 100):
            if installer:
                return "the page's own range came back after Windows Installer's: %r" % values
            if c.position not in APPLY_STEPS:
                return "%r is no step of the apply %r: %r" % (c.value, APPLY_STEPS, values)
        elif c.minimum == 0 and c.maximum > 100:
            if installer and c.maximum < before.maximum:
                return "Windows Installer's total shrank at %r: %r" % (c.value, values)
            installer = True
        else:
            return "%r is in neither the apply's range nor Windows Installer's: %r" % (c.value, values)
    return None


def walk_sample(driver, exe, args=(), temp_dir=None, report=print, during_progress=None, finish_timeout=240):
    """Runs the sample setup and walks its wizard as a person would: Next through Welcome,
    follows the read-me page's link to the release notes and goes on, ticks the license box
    (Next is disabled until then), Next through Destination, Features and Ready, then Finish
    once the install is over. A screenshot of every page goes to the driver's shots folder.

    What the Progress page's bar was given is recorded inside the engine from the first page
    on (record_progress): a small package passes Windows Installer faster than the page's
    one-second refresh, and no reading from outside can promise to see a state the bar held
    briefly. during_progress(driver, page, bar) is called while the Progress page is on screen
    (bar: its progress bar as read then). Returns (exit code, what was seen: {page: details});
    "progress-bars" holds (position, minimum, maximum) of each change of that bar, in order,
    "progress-changes" the changes as recorded (ProgressChange)."""
    seen = {}
    run = driver.start(exe, args, temp_dir=temp_dir)

    def show(name, page, shot=None):
        path = driver.screenshot(page, shot or name.lower() + ".png")
        report("sample: page %-12s %r -> %s" % (name, page.caption, path))
        seen.setdefault(name, []).append(page)
        return page

    page = driver.wait_page("Welcome", timeout=120)
    record_progress(page.handle)
    show("Welcome", page)
    driver.click(page.button("Next"))

    # The read-me page in the HTML viewer (its window's text is the page's title); its blue
    # link leads to the release notes.
    page = show("Readme", driver.wait_page("Read me"))
    viewer = page.one(FORM_CLASS, "Read me")
    seen["readme-title"] = viewer.text
    link = driver.find_colour(viewer, README_LINK_COLOUR)
    seen["readme-link"] = link
    if link:
        driver.click_at(link[0] + 1, link[1] + 1)
        page = driver.wait_for("the release notes in the viewer", lambda ws: next(
            (p for p in ws if p.handle == page.handle and p.find(FORM_CLASS, "Release notes")), None), 20)
        seen["readme-after-link"] = page.one(FORM_CLASS, "Release notes").text
    driver.click(page.button("Next"))

    page = show("License", driver.wait_page("License"))
    seen["license-next-before"] = page.button("Next").enabled
    driver.click_at(*page.at(*LICENSE_ACCEPT_BOX))
    page = driver.wait_for("Next to be enabled on the License page", lambda ws: next(
        (p for p in ws if p.handle == page.handle and p.button("Next").enabled), None), 20)
    show("License", page, "license-accepted.png")
    driver.click(page.button("Next"))

    page = show("Destination", driver.wait_page("Destination"))
    seen["destination-folder"] = page.one("Edit").text
    driver.click(page.button("Next"))

    page = show("Features", driver.wait_page("Features"))
    driver.click(page.button("Next"))

    page = show("Ready", driver.wait_page("Ready"))
    driver.click(page.button("Next"))

    page = show("Progress", driver.wait_page("Progress"))
    bar = page.one("msctls_progress32")
    if during_progress:
        during_progress(driver, page, bar)

    page = show("Finish", driver.wait_page("Finish", timeout=finish_timeout))
    changes = progress_record(bar.handle)
    seen["progress-changes"] = changes
    seen["progress-bars"] = [c.value for c in changes]
    report("sample: the progress bar was given (position, minimum, maximum, ms since the first): %s"
           % ", ".join("(%d, %d, %d, %d)" % (c.value + (c.tick - changes[0].tick,)) for c in changes))
    seen["finish-texts"] = page.texts()
    driver.click(page.button("Finish"))
    return run.wait(), seen


def main(argv=None):
    import argparse
    ap = argparse.ArgumentParser(description="Walks the sample setup's wizard on the display.")
    ap.add_argument("exe", help="the sample setup (host path)")
    ap.add_argument("--shots", required=True, help="folder of the screenshots")
    # The setup's own arguments follow "--" (they start with "/" and may look like options).
    argv = list(sys.argv[1:] if argv is None else argv)
    setup_args = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    a = ap.parse_args(argv)
    driver = WizardDriver(shots=a.shots)
    code, _ = walk_sample(driver, a.exe, setup_args)
    print("sample: the wizard ended with exit code %d" % code)
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
