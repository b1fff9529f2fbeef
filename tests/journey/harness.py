"""
The journey harness: runs the built console as a user meets it and drives
it only through the X server.

Each case gets a session of its own: an Xvfb on a free display (no window
manager; it asks for the cookie of the session's XAUTHORITY), a D-Bus session bus with the accessibility bus its first client
starts, and a run directory laid out as scripts/run lays it (a home with
.qarsen/preferences, a site configuration whose libdir is a library
directory holding the build's pixmaps and the stand-in VM program at
bin/qarsen-ryx).  The console runs with GTK's accessibility modules, so
widget texts and positions come from the accessibility tree; pointer moves,
clicks and key presses go through XTEST (xserver.py, as xdotool sends
them), as a person's would.

Every wait polls what can be seen (a window mapped, a file changed, a
process gone) against a deadline.  A failing case keeps a screenshot, the
console's output and log, the accessibility tree and the stand-in's record
in its output directory and prints where that is.

Cases that need no console of their own (run_group) run one after another
in one session: the first starts the console, the others find it running.
Each still has its own output directory, checks, time limit and result; a
case that fails, or leaves a window open or the preferences changed, is
followed by a fresh console in the same session.
"""
import contextlib
import io
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import xserver

# A bounded wait for anything the console does in reply to one input; the
# first window gets longer (the sanitized build starts slowly).
STEP_S = 10.0
# The windows of the console's wait for a server: its Waiting window and its question at the bound.
WAIT_TITLES = r"^(Waiting|No Answer)$"
START_S = 30.0
CASE_LIMIT_S = 150
# The cases' screen; a case whose function has a "screen" gets one of that size.
SCREEN = (1280, 1024)

# A warning of GLib, GTK or their bindings as the console prints it: through
# its own log handler ("Gtk: ...") or GLib's before that is in place.
GTK_WARNING = re.compile(r"^(\(\S+:\d+\): )?(GLib|GLib-GObject|GLib-GIO|GModule|GThread|Gtk|Gdk|GdkPixbuf|Atk|"
                         r"Pango|glibmm|gtkmm|gdkmm|atkmm|pangomm)(-WARNING|-CRITICAL|-ERROR)?( \*\*)?: ")

# Leaks of the toolkit and of the accessibility modules, made where they are
# loaded; the console's own leaks still fail its exit under the leak checker.
LSAN_SUPPRESSIONS = """\
leak:libfontconfig.so
leak:libatk-bridge.so
leak:libatspi.so
leak:libgail.so
leak:libdbus-1.so
leak:libgobject-2.0.so
leak:libglib-2.0.so
leak:libgtk-x11-2.0.so
leak:libgdk-x11-2.0.so
leak:libpango-1.0.so
leak:libpangoft2-1.0.so
leak:libcairo.so
leak:libgio-2.0.so
"""


class Failure(Exception):
    """A case's expectation not met; ends the case."""


class Skip(Exception):
    """What a case needs is not there yet; ends it as skipped."""


# ctest's SKIP_RETURN_CODE for the journey cases.
SKIPPED = 77


def until(pred, timeout, what, step=0.05):
    """
    pred()'s first true value, polled until timeout seconds pass; Failure
    then.  The first polls come quickly (most answers take a moment), then
    every step seconds.
    """
    start = time.monotonic()
    end = start + timeout
    while True:
        value = pred()
        if value:
            return value
        now = time.monotonic()
        if now >= end:
            raise Failure("no %s within %g s" % (what, timeout))
        time.sleep(min(step, max(0.005, (now - start) / 4)))


def run(cmd, timeout=10, check=True, env=None):
    """Output of a short helper command (xdotool, xwininfo); Failure when it fails."""
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                           env=env, text=True)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not finish within %g s" % (" ".join(cmd), timeout))
    if check and p.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr.strip()))
    return p.stdout


def read_line(fd, timeout, what):
    """One line from fd within timeout; Failure on end of file or time-out."""
    data = b""
    end = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure("no %s within %g s" % (what, timeout))
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure("%s: ended before answering" % what)
        data += chunk
    return data.decode().strip()


class Win:
    """A mapped top-level X window."""

    def __init__(self, wid, name, x, y, w, h, popup):
        self.id, self.name, self.x, self.y, self.w, self.h = wid, name, x, y, w, h
        self.popup = popup    # override-redirect: a menu, a tooltip

    def __repr__(self):
        return "%s %r %dx%d+%d+%d" % (self.id, self.name, self.w, self.h, self.x, self.y)


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class Session:
    def __init__(self, opts, case, shared=False):
        self.opts = opts
        # The console is shared by cases run one after another (run_group).
        self.shared = shared
        # Under /tmp: the console's sockets need short paths.
        self.tmp = tempfile.mkdtemp(prefix="qj-%s-" % case[:10])
        self.groups = []          # (what, Popen) started in process groups of their own
        self.cleanups = []        # called at the end, last first (relays and such a case made)
        self.console = None
        self.display = None
        self.xs = None            # the harness's own connection to the display
        self.env = None
        self._atspi = None
        self._app = None          # (console pid, its application accessible)
        self._focus = None        # names the toolkit has told focus to, in order
        self._heard = None        # the events heard as a screen reader (read_as_screen_reader)
        self.starts = 0
        self.acting_in_wait = False  # in_wait: clicks and keys go even while the console waits
        self.layout()
        self.begin(case)

    def begin(self, case):
        """A case's own record: its output directory, checks, notes and screenshots."""
        self.case = case
        self.out = os.path.join(self.opts.out, case)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        self.failures = []
        self.notes = []
        self.shots = 0
        self.console_status = None
        # Where the case's part of the console's output and log begins.
        self.marks = {p: size_of(p) for p in (self.console_out, self.log_file)}

    def since(self, path):
        """The lines of path written since the case began (a shared console's earlier cases wrote the rest)."""
        try:
            with open(path, "rb") as f:
                f.seek(self.marks.get(path, 0))
                return f.read().decode("utf-8", "replace").splitlines()
        except OSError:
            return []

    # --- The run directory -------------------------------------------------

    def layout(self, prefs=None):
        t = self.tmp
        self.home = os.path.join(t, "home")
        self.vms = os.path.join(t, "vms")
        self.lib = os.path.join(t, "lib")
        # The home as a desktop login leaves it: GTK's file chooser keeps its
        # recent files in ~/.local/share and warns where that is missing.
        for d in (self.home + "/.qarsen", self.home + "/.local/share", t + "/etc", t + "/tmp",
                  t + "/xdg", self.vms, self.lib + "/bin"):
            os.makedirs(d, exist_ok=True)
        os.chmod(t + "/xdg", 0o700)
        # The build's library directory, entry by entry, with the stand-in
        # as the VM program.
        for entry in os.listdir(self.opts.libdir):
            if entry != "bin":
                os.symlink(os.path.join(self.opts.libdir, entry), os.path.join(self.lib, entry))
        self.ryx = os.path.join(self.lib, "bin", "qarsen-ryx")
        os.symlink(self.opts.stub, self.ryx)
        self.record = self.ryx + ".record"
        # The remote display program beside the VM program, where the console
        # looks for its own; the stand-in records its starts in display_dir.
        self.display_dir = os.path.join(t, "remotemks")
        os.makedirs(self.display_dir)
        if self.opts.display_stub:
            os.symlink(self.opts.display_stub, os.path.join(self.lib, "bin", "qarsen-remotemks"))
        self.config = os.path.join(t, "etc", "config")
        with open(self.config, "w") as f:
            f.write('libdir = "%s"\n' % self.lib)
        self.prefs_file = os.path.join(self.home, ".qarsen", "preferences")
        self.log_file = os.path.join(t, "ui.log")
        self.console_out = os.path.join(t, "console.out")
        self.set_prefs({"gui.dravelMode": "TRUE", "ui.log.filename": self.log_file})
        with open(os.path.join(t, "lsan.supp"), "w") as f:
            f.write(LSAN_SUPPRESSIONS)

    def set_prefs(self, values):
        """Sets preferences (key = "value" lines) before the console starts."""
        if self.shared and self.console is not None:
            raise Failure("a case on the shared console keeps its preferences as they are")
        lines = []
        if os.path.exists(self.prefs_file):
            with open(self.prefs_file) as f:
                lines = [l for l in f if l.split("=")[0].strip() not in values]
        lines += ['%s = "%s"\n' % kv for kv in values.items()]
        with open(self.prefs_file, "w") as f:
            f.writelines(lines)

    def write_vm(self, name, display_name=None, extra=""):
        """A small good configuration in a directory of its own; its path."""
        d = os.path.join(self.vms, name)
        os.makedirs(d, exist_ok=True)
        path = os.path.join(d, name + ".ryx")
        with open(path, "w") as f:
            f.write('config.version = "8"\nvirtualHW.version = "4"\n'
                    'displayName = "%s"\nguestOS = "otherlinux"\nmemsize = "64"\n'
                    'debug = "FALSE"\n%s' % (display_name or name, extra))
        return path

    # --- Display, bus, console ---------------------------------------------

    def _group(self, what, cmd, **kw):
        p = subprocess.Popen(cmd, start_new_session=True, **kw)
        self.groups.append((what, p))
        return p

    def start_display(self, screen=SCREEN):
        """
        An Xvfb of the case's own, screen pixels wide and high, on the first
        free display of the range.  As a desktop's, it admits only holders of
        its cookie, which the console and the harness's tools find through
        XAUTHORITY.
        """
        log = open(os.path.join(self.out, "xvfb.log"), "w")
        self.xauthority = os.path.join(self.tmp, "Xauthority")
        for n in range(self.opts.display_first, self.opts.display_last + 1):
            if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            run(["xauth", "-f", self.xauthority, "add", ":%d" % n, "MIT-MAGIC-COOKIE-1",
                 os.urandom(16).hex()])
            r, w = os.pipe()
            self._group("Xvfb :%d" % n,
                        ["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0", "%dx%dx24" % screen,
                         "-noreset", "-auth", self.xauthority, "-displayfd", str(w)],
                        stdout=log, stderr=subprocess.STDOUT, pass_fds=(w,))
            os.close(w)
            try:
                # It writes its number once it takes clients; another case's
                # server on the same number makes it end at once.
                read_line(r, 15, "Xvfb on :%d" % n)
            except Failure:
                self._stop(self.groups.pop())
                continue
            finally:
                os.close(r)
            self.display = ":%d" % n
            break
        if self.display is None:
            raise Failure("no free X display in %d-%d" % (self.opts.display_first,
                                                          self.opts.display_last))
        os.environ["XAUTHORITY"] = self.xauthority
        self.xs = xserver.Display(self.display)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "QARSEN_", "AT_SPI", "GTK_", "XDG_"))}
        env.update(DISPLAY=self.display, XAUTHORITY=self.xauthority, HOME=self.home,
                   TMPDIR=self.tmp + "/tmp", XDG_RUNTIME_DIR=self.tmp + "/xdg")
        env.pop("NO_AT_BRIDGE", None)
        self.env = env

    def start_bus(self):
        """The case's D-Bus session bus; the accessibility bus starts on it when asked."""
        p = self._group("D-Bus session bus",
                        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(p.stdout.fileno(), 10,
                                                         "D-Bus session bus address")
        # The harness reads the tree over the same buses.
        for k in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[k] = self.env[k]

    def start_console(self, args=(), env=None, drop_dac=False, wait=True, tmpfs=None):
        """
        Starts the console; with wait, until its main window maps.  On a
        shared console that runs already, only waits for the main window.
        tmpfs (folder, mount options) puts a tmpfs at that folder, holding
        what the folder held, for the console alone: it runs in a mount
        namespace of its own, which ends with it (Skip where none can be
        made); the harness reaches the folder through in_console().
        """
        if self.shared:
            if args or env or drop_dac or tmpfs or not wait:
                raise Failure("a case on the shared console starts it as it is: no arguments, "
                              "environment or rights of its own, up to its main window")
            if self.console is not None:
                return self.wait_main_window()
            with open(self.prefs_file) as f:
                self.prefs_at_start = f.read()
        self.starts += 1
        e = dict(self.env)
        # The stand-in VM lives as long as the case may (the case ends its processes).
        e.update(QARSEN_HOST_CONFIG=self.config, GTK_MODULES="gail:atk-bridge",
                 LSAN_OPTIONS="suppressions=%s/lsan.supp" % self.tmp,
                 QARSEN_RYXSTUB_LIFETIME_MS="600000", QARSEN_VMCSTUB_DIR=self.display_dir)
        e.update(env or {})
        cmd = [self.opts.console] + list(args)
        if drop_dac and os.geteuid() == 0:
            # Root reads any file; without these it meets permissions as a user does.
            caps = "-dac_override,-dac_read_search"
            cmd = ["setpriv", "--inh-caps=" + caps, "--bounding-set=" + caps, "--"] + cmd
        if tmpfs:
            cmd = self.private_tmpfs(*tmpfs) + cmd
        out = open(self.console_out, "a")
        self.console = self._group("console", cmd, cwd=self.tmp, env=e, stdout=out,
                                   stderr=subprocess.STDOUT)
        if wait:
            win = self.wait_main_window(START_S)
            self.found = win.name
            return win

    def private_tmpfs(self, folder, options):
        """
        The command that runs the rest of its arguments (as the same process)
        in a private mount namespace with a tmpfs at folder.  The folder's
        files are copied in from under the mount: the shell's working
        directory is still the folder it covers.
        """
        if os.geteuid() != 0:
            raise Skip("a tmpfs of the console's own needs root")
        probe = subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "-o", options, "none", folder],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if probe.returncode != 0:
            raise Skip("no private mount namespace with a tmpfs here: %s" % probe.stdout.strip())
        return ["unshare", "-m", "--propagation", "private", "--", "sh", "-ec",
                'cd "$1"; mount -t tmpfs -o "$2" none "$1"; cp -a . "$1"; cd "$3"; shift 3; exec "$@"',
                "tmpfs", folder, options, self.tmp]

    def in_console(self, path):
        """path as the console sees it, for the harness (a tmpfs of the console's own is there alone)."""
        return "/proc/%d/root%s" % (self.console.pid, os.path.abspath(path))

    def wait_main_window(self, timeout=START_S):
        return until(lambda: self.dead_check() or self.main_window(), timeout,
                     "main window of the console")

    def dead_check(self):
        """Failure at once when the console has ended unexpectedly."""
        if self.console is not None and self.console.poll() is not None:
            self.console_status = self.console.returncode
            raise Failure("the console ended: %s" % self.status_text())
        return None

    def alive(self):
        return self.console is not None and self.console.poll() is None

    def status_text(self, status=None):
        rc = self.console.returncode if status is None else status
        if rc is None:
            return "still running"
        if rc < 0:
            try:
                return "killed by %s" % signal.Signals(-rc).name
            except ValueError:
                return "killed by signal %d" % -rc
        return "exit status %d" % rc

    def wait_exit(self, timeout):
        """The console's exit status once it ends by itself within timeout."""
        until(lambda: self.console.poll() is not None, timeout, "end of the console")
        self.console_status = self.console.returncode
        return self.console_status

    @staticmethod
    def _remove_segments_of(pid):
        """Removes the shared memory segments pid made that nobody holds: the
        drawing library's, left when a program is stopped while it sets one up
        (repeated runs used up the system's 4,096)."""
        try:
            with open("/proc/sysvipc/shm") as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[4]) == pid and int(fields[6]) == 0:
                        subprocess.run(["ipcrm", "-m", fields[1]], stderr=subprocess.DEVNULL)
        except (OSError, StopIteration, ValueError, IndexError):
            pass

    def _stop(self, entry):
        what, p = entry
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                pass
        try:
            # What the group started and left behind it (the host services'
            # children, the accessibility bus) goes with it.
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        if p.poll() is None:
            p.wait(5)
        self._remove_segments_of(p.pid)

    def stop_all(self):
        # The connection is left as it is: its server goes below, and Xlib
        # would end the harness at a request to a server gone.
        self.xs = None
        while self.groups:
            self._stop(self.groups.pop())
        while self.cleanups:
            self.cleanups.pop()()

    # --- X: windows, pointer, keys, screenshots ----------------------------

    def windows(self):
        """The mapped top-level windows (no window manager: the root's children)."""
        return [Win(wid, name, x, y, w, h, popup)
                for wid, name, x, y, w, h, viewable, popup in self.xs.toplevels()
                if (w > 1 or h > 1) and viewable]

    def window(self, pattern):
        """The mapped window whose title matches the regular expression, or None."""
        for w in self.windows():
            if not w.popup and re.search(pattern, w.name):
                return w
        return None

    def new_window(self, before, what, timeout=STEP_S, besides=None, waits=False):
        """
        A window (no menu) that was not among before (ids) and its accessible:
        a dialog the last input opened.  Windows whose titles match besides
        do not count, nor, unless waits, the windows of a wait for a server
        (WAIT_TITLES), which come and go on their own while it lasts.
        """
        def look():
            self.dead_check()
            for w in self.windows():
                if w.id in before or w.popup or (besides and re.search(besides, w.name)):
                    continue
                if not waits and re.search(WAIT_TITLES, w.name):
                    continue
                app = self.app()
                for a in self.children(app) if app is not None else ():
                    if a is not None and a.name == w.name and self.on_screen(a):
                        return w, a
            return None
        return until(look, timeout, what)

    def main_window(self):
        return self.window(r" - Qarsen Host Console")

    def wait_window(self, pattern, what=None, timeout=STEP_S):
        return until(lambda: self.dead_check() or self.window(pattern), timeout,
                     what or "window titled %r" % pattern)

    def wait_gone(self, win, what, timeout=STEP_S):
        until(lambda: self.dead_check() or win.id not in [w.id for w in self.windows()],
              timeout, what)

    def pointer_to(self, x, y):
        self.xs.move(x, y)
        until(lambda: self.xs.pointer() == (x, y), 3, "pointer at %d,%d" % (x, y))

    def click_at(self, x, y, button=1, times=1):
        # A person's click: the pointer goes there first (the widget sees it
        # enter), then presses and releases; a double click's second follows
        # within the toolkit's double-click time.
        self.pointer_to(x, y)
        for n in range(times):
            if n:
                time.sleep(0.08)
            self.xs.button(button, True)
            self.xs.button(button, False)

    def click(self, acc, what=None):
        """
        Clicks the centre of an accessible on the screen, once the console
        no longer shows that it waits for a server (a user waits for its
        Waiting window to go) unless the click is meant for a window of the
        wait or made on purpose while it waits (in_wait).
        """
        if not self.acting_in_wait and not re.search(WAIT_TITLES, self._window_name(acc)):
            self.user_waits()
        x, y, w, h = self.extents(acc)
        if w <= 0 or h <= 0:
            raise Failure("%s has no place on the screen" % (what or self.describe(acc)))
        self.click_at(x + w // 2, y + h // 2)

    def _window_name(self, acc):
        """The title of the top-level window an accessible is in ("" when none is found)."""
        try:
            while acc is not None and acc.parent is not None and \
                    acc.parent.getRole() != self.atspi.ROLE_APPLICATION:
                acc = acc.parent
            return acc.name or "" if acc is not None else ""
        except Exception:
            return ""

    def user_waits(self):
        """While a window of a wait for a server shows, a user waits for it to go."""
        until(lambda: self.dead_check() or not any(not w.popup and re.search(WAIT_TITLES, w.name)
                                                   for w in self.windows()),
              START_S, "the console's wait for the server over")

    @contextlib.contextmanager
    def in_wait(self):
        """Clicks and keys made on purpose while the console waits."""
        was, self.acting_in_wait = self.acting_in_wait, True
        try:
            yield
        finally:
            self.acting_in_wait = was

    def focus(self, win):
        if not self.xs.focus(win.id, 10):
            raise Failure("no keyboard focus for %s" % win)

    def key(self, *keys, win=None):
        if not self.acting_in_wait:
            self.user_waits()
        if win is not None:
            self.focus(win)
        try:
            self.xs.keys(*keys)
        except xserver.Unmapped:
            # xdotool maps a spare key for a keysym the keyboard has none for.
            run(["xdotool", "key"] + list(keys))

    def type_text(self, text, win=None):
        if not self.acting_in_wait:
            self.user_waits()
        if win is not None:
            self.focus(win)
        try:
            self.xs.type(text)
        except xserver.Unmapped:
            run(["xdotool", "type", text])

    def shot(self, name):
        """A screenshot of the whole screen in the output directory; its path."""
        self.shots += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self.shots, name))
        # Xlib ends the program at a request to a server gone: none then.
        if self.xs is not None and all(p.poll() is None for what, p in self.groups
                                       if what.startswith("Xvfb ")):
            self.xs.screenshot(path)
        return path

    # --- The accessibility tree --------------------------------------------

    @property
    def atspi(self):
        if self._atspi is None:
            import pyatspi
            from gi.repository import Atspi
            # A call the console never answers fails in seconds, not the bus's 25.
            Atspi.set_timeout(3000, 15000)
            self._atspi = pyatspi
        return self._atspi

    def app(self):
        """The console's application in the tree, or None."""
        pa = self.atspi
        if not self.alive():
            return None
        pid = self.console.pid
        try:
            # Found once per console: the desktop's applications each take a question.
            if self._app is None or self._app[0] != pid:
                desktop = pa.Registry.getDesktop(0)
                for a in self.children(desktop):
                    if a is not None and a.get_process_id() == pid:
                        self._app = (pid, a)
                        break
                else:
                    return None
            a = self._app[1]
            a.clear_cache()
            return a
        except Exception:
            self._app = None
        return None

    def focus_mark(self):
        """
        Where the focus notifications seen so far end, for wait_focus; the
        first call starts recording them.
        """
        if self._focus is None:
            self._focus = []

            def seen(event):
                try:
                    self._focus.append(event.source.name)
                except Exception:
                    self._focus.append(None)
            self.atspi.Registry.registerEventListener(seen, "focus:")
        self._pump()
        return len(self._focus)

    def read_as_screen_reader(self):
        """
        From now on the harness hears every event of the tree as a screen
        reader does and asks each event's source what a reader says of it
        (name, role, states, parent, children): the toolkit's bridge then
        sends its events and answers questions about objects that are going
        away, which a harness asking only for what it looks for never makes
        it do.  The events heard so far, in a list that grows.
        """
        if self._heard is not None:
            return self._heard
        self._heard = []
        waiting = []
        busy = [False]

        def ask(source):
            try:
                source.name, source.getRole(), source.getState().getStates()
                parent = source.parent
                if parent is not None:
                    parent.childCount
                for i in range(min(source.childCount, 20)):
                    source.get_child_at_index(i)
            except Exception:
                pass

        def heard(event):
            self._heard.append(event.type)
            # A question runs the harness's loop, which delivers the next
            # events: those wait their turn here.
            waiting.append(event.source)
            if busy[0]:
                return
            busy[0] = True
            try:
                while waiting:
                    ask(waiting.pop(0))
            finally:
                busy[0] = False
        self.atspi.Registry.registerEventListener(heard, "object", "window", "focus")
        self._pump()
        return self._heard

    def _pump(self):
        from gi.repository import GLib
        ctx = GLib.MainContext.default()
        # Bounded: a console that keeps sending events does not hold the case here.
        for _ in range(1000):
            if not ctx.iteration(False):
                break

    def wait_focus(self, mark, name, timeout=2):
        """
        Waits until the toolkit has told focus to name since mark.  Its
        accessibility module does that from an idle callback and aborts the
        program when three items of one menu are selected before that
        callback ran (its "code should not be reached"): a loaded machine
        delays the callback while the pointer moves on.  A user's hand is not
        that quick; the case waits for it, or goes on after timeout.
        """
        def told():
            self.dead_check()
            self._pump()
            return name in self._focus[mark:]
        try:
            until(told, timeout, "focus on %r" % name)
        except Failure:
            pass

    def children(self, acc):
        """
        acc's children (None for one gone meanwhile).  Asked by index
        directly: the accessible's own item lookup asks the count again for
        each child, a round trip more.
        """
        return [acc.get_child_at_index(i) for i in range(acc.childCount)]

    def extents(self, acc):
        try:
            # The component's call itself: an accessible without one fails it
            # as the question whether it has one would, a round trip sooner.
            e = self.atspi.Atspi.Component.get_extents(acc, self.atspi.DESKTOP_COORDS)
            return e.x, e.y, e.width, e.height
        except Exception:
            return -1, -1, 0, 0

    def _placed(self, acc):
        """The extents of an accessible visible and placed on the screen, else None."""
        try:
            if not acc.getState().contains(self.atspi.STATE_VISIBLE):
                return None
        except Exception:
            return None
        x, y, w, h = self.extents(acc)
        return (x, y, w, h) if x > -10000 and y > -10000 else None

    def placed(self, acc):
        """Visible and placed on the screen (GTK's popup menus never say "showing")."""
        return self._placed(acc) is not None

    def on_screen(self, acc):
        """Placed and of a size to be seen (a notebook's hidden tab row is neither)."""
        e = self._placed(acc)
        return e is not None and e[2] > 1 and e[3] > 1

    def describe(self, acc):
        try:
            return "%s %r" % (acc.getRoleName(), acc.name)
        except Exception:
            return "(gone)"

    def walk(self, root, shown=True):
        """root and its descendants (only those on the screen, with shown)."""
        stack = [root]
        while stack:
            a = stack.pop()
            if a is None:
                continue
            # Only the root can be the application; below it, one look at
            # each: every question is a round trip to the console.
            if a is root or not shown:
                try:
                    role = a.getRole()
                except Exception:
                    continue
            else:
                role = None
            if shown and role != self.atspi.ROLE_APPLICATION:
                e = self._placed(a)
                if e is None:
                    continue
                if e[2] > 1 and e[3] > 1:
                    yield a
            else:
                yield a
            try:
                stack.extend(reversed(self.children(a)))
            except Exception:
                pass

    def matches(self, root, role, name, shown):
        """Accessibles below root (the console) by role name and name (a string or a pattern), in tree order."""
        root = root if root is not None else self.app()
        if root is None:
            return
        try:
            # What the tree held a moment ago may have changed since.
            root.clear_cache()
        except Exception:
            return
        for a in self.walk(root, shown):
            try:
                if role is not None and a.getRoleName() != role:
                    continue
                if name is not None:
                    n = a.name or ""
                    if isinstance(name, str) and n != name:
                        continue
                    if not isinstance(name, str) and not name.search(n):
                        continue
            except Exception:
                continue
            yield a

    def find_all(self, root=None, role=None, name=None, shown=True):
        return list(self.matches(root, role, name, shown))

    def find(self, role=None, name=None, root=None, timeout=STEP_S, what=None):
        """The first such accessible on the screen, waited for."""
        return until(lambda: self.dead_check() or
                     next(self.matches(root, role, name, True), None), timeout,
                     what or "%s %r on the screen" % (role, name))

    def top(self, title, timeout=STEP_S):
        """The console's top-level accessible (frame, dialog) titled title, waited for."""
        pat = re.compile(title)

        def look():
            self.dead_check()
            app = self.app()
            if app is None:
                return None
            for w in self.children(app):
                if w is not None and pat.search(w.name or "") and self.on_screen(w):
                    return w
            return None
        return until(look, timeout, "window %r in the accessibility tree" % title)

    def button(self, top, name):
        """The push button of a window by its accessible name (mnemonics dropped)."""
        return self.buttons(top, name)[0]

    def buttons(self, top, *names):
        """Those push buttons of a window, in one look at the window for them all, waited for."""
        def look():
            self.dead_check()
            named = {}
            for b in self.find_all(top, "push button"):
                named.setdefault((b.name or "").replace("_", ""), b)
            found = [named.get(n) for n in names]
            return found if all(found) else None
        return until(look, STEP_S, "button%s %s in %s" % ("s" if len(names) > 1 else "",
                                                         ", ".join(map(repr, names)), self.describe(top)))

    def texts(self, root):
        """The names of the labels shown below root."""
        return [a.name for a in self.find_all(root, "label") if a.name]

    def dump_tree(self, path):
        app = self.app() if self.alive() else None
        with open(path, "w") as f:
            if app is None:
                f.write("(the console is not in the accessibility tree)\n")
                return

            def rec(a, depth):
                if a is None or depth > 40:
                    return
                try:
                    x, y, w, h = self.extents(a)
                    flag = "shown" if self.on_screen(a) else "hidden"
                    f.write("%s[%s] %r %dx%d+%d+%d %s\n" % ("  " * depth, a.getRoleName(),
                                                            a.name, w, h, x, y, flag))
                    for c in self.children(a):
                        rec(c, depth + 1)
                except Exception as e:
                    f.write("%s(error: %s)\n" % ("  " * depth, e))
            rec(app, 0)

    # --- Checks and evidence -----------------------------------------------

    def note(self, text):
        if text not in self.notes:
            self.notes.append(text)
            print("note: " + text, flush=True)

    def check(self, cond, what):
        """A soft check: the case goes on, and fails at its end."""
        if not cond:
            self.failures.append(what)
            print("FAILED: " + what, flush=True)
        return bool(cond)

    def require(self, cond, what):
        if not cond:
            raise Failure(what)
        return cond

    def gtk_warnings(self):
        """The GLib and GTK warnings on the console's output since the case began."""
        return [l.rstrip() for l in self.since(self.console_out) if GTK_WARNING.search(l)]

    def left_as_found(self):
        """
        Whether a case left the shared console as it started: running, its
        main window alone (no dialog, no menu) and titled as then, the
        preferences as they were.  A tooltip may take a moment to go.
        """
        if not self.alive():
            return False
        # Off every window: no tooltip shows on the root.
        self.pointer_to(SCREEN[0] - 1, SCREEN[1] - 1)
        try:
            until(lambda: [(w.name, w.popup) for w in self.windows()] == [(self.found, False)],
                  STEP_S / 2, "the main window alone")
        except Failure:
            return False
        with open(self.prefs_file) as f:
            return f.read() == self.prefs_at_start

    def stop_console(self):
        """Stops the shared console; the next case starts another, with a log file of its own."""
        for entry in list(self.groups):
            if entry[1] is self.console:
                self.groups.remove(entry)
                self._stop(entry)
        self.console = None
        self.log_file = os.path.join(self.tmp, "ui-start%d.log" % (self.starts + 1))
        with open(self.prefs_file, "w") as f:
            f.write(self.prefs_at_start)
        self.set_prefs({"ui.log.filename": self.log_file})

    def save_evidence(self):
        self.shot("at-failure")
        for src, name in ((self.console_out, "console.out"),
                          (self.record, "qarsen-ryx.record"), (self.prefs_file, "preferences")):
            if src and os.path.exists(src):
                shutil.copy(src, os.path.join(self.out, name))
        # The console's log (a name of its own per start when one is there
        # already), the VM stand-in's screen records and the display stand-in's.
        logs = [(d, n) for d, _, names in os.walk(self.tmp) for n in names
                if re.match(r"ui(-\d+)?\.log$", n)]
        logs += [(os.path.dirname(self.ryx), n) for n in os.listdir(os.path.dirname(self.ryx))
                 if n.startswith("qarsen-ryx.screen-")]
        logs += [(self.display_dir, n) for n in os.listdir(self.display_dir)]
        for d, n in logs:
            path = os.path.join(d, n)
            if os.path.isfile(path):
                shutil.copy(path, os.path.join(self.out, ("remotemks-" if d == self.display_dir else "") + n))
        try:
            self.dump_tree(os.path.join(self.out, "a11y-tree.txt"))
        except Exception as e:
            print("no accessibility tree: %s" % e)
        if self.console is not None and not self.alive():
            # Why it ended is on its output: the test's log is often all a
            # CI run keeps.
            tail = self.since(self.console_out)[-40:]
            print("the console's last output:\n" + "\n".join("  " + l for l in tail), flush=True)
        print("evidence of the failure in %s" % self.out, flush=True)


def run_body(s, name, fn):
    """Runs one case's function in the session s; its status (0, 1 or SKIPPED), printed as well."""
    t0 = time.monotonic()
    skipped = None

    def overrun(signum, frame):
        raise Failure("the case did not end within %d s" % CASE_LIMIT_S)
    signal.signal(signal.SIGALRM, overrun)
    signal.alarm(CASE_LIMIT_S)
    try:
        if s.display is None:
            s.start_display(getattr(fn, "screen", SCREEN))
            s.start_bus()
        fn(s)
        if s.console is not None and s.console_status is None and not s.alive():
            s.console_status = s.console.returncode
            s.check(False, "the console ended: %s" % s.status_text())
        warned = s.gtk_warnings()
        s.check(not warned, "no GLib or GTK warning on the console's output: %s" % warned)
    except Skip as e:
        skipped = str(e)
    except Failure as e:
        s.failures.append(str(e))
        print("FAILED: %s" % e, flush=True)
    except Exception:
        s.failures.append(traceback.format_exc())
        print("ERROR:\n" + traceback.format_exc(), flush=True)
    finally:
        signal.alarm(0)
        if s.failures:
            s.save_evidence()
    secs = time.monotonic() - t0
    for n in s.notes:
        print("note: " + n)
    if skipped is not None and not s.failures:
        print("journey.%s: skipped in %.1f s: %s" % (name, secs, skipped), flush=True)
        return SKIPPED
    print("journey.%s: %s in %.1f s (screenshots in %s)" %
          (name, "FAILED" if s.failures else "passed", secs, s.out), flush=True)
    return 1 if s.failures else 0


def run_case(opts, name, fn):
    """Runs one case in a session of its own; 0 when it passed."""
    s = Session(opts, name)
    try:
        return run_body(s, name, fn)
    finally:
        s.stop_all()
        shutil.rmtree(s.tmp, ignore_errors=True)


class _Tee(io.TextIOBase):
    """Writes to the real output and keeps a copy: a case's output for its result."""

    def __init__(self, out):
        self.out = out
        self.copy = io.StringIO()

    def write(self, text):
        self.copy.write(text)
        return self.out.write(text)

    def flush(self):
        self.out.flush()


def result_file(results, name):
    return os.path.join(results, name + ".txt")


def run_group(opts, cases, results):
    """
    Runs the cases [(name, fn)] one after another on one console.  Each
    case's status and output go to results/<name>.txt (as
    cmake/gtestShards.py writes a test's: "STATUS ms" and the output), which
    the case's own test shows.  A case that fails or does not leave the
    console as it found it is followed by a fresh console.  0 once every
    case has its result.
    """
    os.makedirs(results, exist_ok=True)
    for name, _ in cases:
        try:
            os.unlink(result_file(results, name))
        except FileNotFoundError:
            pass
    s = None
    try:
        for name, fn in cases:
            t0 = time.monotonic()
            tee = _Tee(sys.stdout)
            sys.stdout = tee
            try:
                if s is None:
                    s = Session(opts, name, shared=True)
                else:
                    s.begin(name)
                status = run_body(s, name, fn)
                if s.console is not None and (status == 1 or not s.left_as_found()):
                    if status != 1:
                        print("note: the case left the console otherwise than it found it: "
                              "the next case starts a fresh one", flush=True)
                    s.stop_console()
            finally:
                sys.stdout = tee.out
            word = {0: "PASSED", SKIPPED: "SKIPPED"}.get(status, "FAILED")
            path = result_file(results, name)
            with open(path + ".tmp", "w") as f:
                f.write("%s %d\n%s" % (word, int((time.monotonic() - t0) * 1000), tee.copy.getvalue()))
            os.replace(path + ".tmp", path)
    finally:
        if s is not None:
            s.stop_all()
            shutil.rmtree(s.tmp, ignore_errors=True)
    return 0
