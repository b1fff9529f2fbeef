"""
Journey cases of a connection to a server that takes the TCP connection
and never answers, or is too busy to take it, or greets and then stalls
the TLS handshake, or sends its greeting a byte at a time, or logs the
user in and then falls silent: the Connecting window and its Cancel, the
bounded wait and its message; the settings dialog's checks on a server that does not
answer them; and a VM's screen whose server does not answer for it, while
the console goes on answering.
"""
import os
import re
import socket
import sys
import time

import cases
import cases_devices
import cases_server
import harness
from harness import STEP_S, until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import relay  # noqa: E402

CONNECTING = r"^Connecting$"


class QuietServer:
    """
    A listening socket on 127.0.0.1 that never says a word.  Busy: its
    queue of connections is full (one nobody accepts holds it), so a new
    TCP connection is not even answered.
    """

    def __init__(self, busy=False):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0 if busy else 8)
        self.port = self.sock.getsockname()[1]
        self.held = []
        if busy:
            c = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            self.held.append(c)

    def close(self):
        for c in self.held:
            c.close()
        self.sock.close()


def ask_to_connect(s, port, prefs, user="alice", password="pw-1c5b"):
    """
    Starts the console in server mode with prefs and asks for
    127.0.0.1:port as user in the Connect to Host window it opens; the
    host text typed.
    """
    s.set_prefs(dict({"gui.dravelMode": "FALSE"}, **prefs))
    s.start_console(wait=False)
    ask, dlg = s.new_window([], "Connect to Host window", timeout=harness.START_S, besides=cases.TITLE)
    for radio in s.find_all(dlg, "radio button", "Remote host"):
        s.click(radio)
    entries = sorted(s.find_all(dlg, "text") + s.find_all(dlg, "password text"),
                     key=lambda a: s.extents(a)[1])
    s.require(len(entries) == 3, "host, user and password fields: %d" % len(entries))
    host = "127.0.0.1:%d" % port
    for entry, text in zip(entries, (host, user, password)):
        s.click(entry)
        s.key("ctrl+a", "BackSpace")
        s.type_text(text)
    until(lambda: s.dead_check() or entries[0].queryText().getText(0, -1) == host, STEP_S,
          "the host typed")
    s.click(s.button(dlg, "Connect"))
    s.wait_gone(ask, "Connect to Host window closed by Connect")
    return host


def connecting_window(s, host):
    """The Connecting window, waited for and looked at; its window and accessible."""
    win = s.wait_window(CONNECTING, "the Connecting window")
    dlg = s.top(CONNECTING)
    s.shot("connecting")
    texts = [t.replace("\xa0", " ") for t in s.texts(dlg)]
    s.check(any(t == "Connecting to %s..." % host for t in texts),
            "the window says whom it connects to: %s" % texts)
    s.check(s.find_all(dlg, "progress bar"), "a bar shows the console is at work")
    main = s.main_window()
    s.check(main is not None and win.w < main.w and win.h < main.h,
            "a small window over the main window: %r over %r" % (win, main))
    return win, dlg


def cancel_case(name, by_key):
    def run(s):
        quiet = QuietServer()
        try:
            connect_and_give_up(s, quiet.port, by_key)
        finally:
            quiet.close()
    run.__name__ = name
    return cases.case(run)


def connect_and_give_up(s, port, by_key, login=()):
    # The bound is long: only the user can end the wait here.
    host = ask_to_connect(s, port, {"authd.connectTimeout": "120"}, *login)
    win, dlg = connecting_window(s, host)
    t0 = time.monotonic()
    if by_key:
        s.key("Escape", win=win)
    else:
        s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the Connecting window closed by %s" % ("Escape" if by_key else "Cancel"), timeout=5)
    s.check(time.monotonic() - t0 < 5, "giving up ended the attempt within seconds")
    s.shot("after-cancel")
    # Given up on: no error, and the console answers.
    frame = s.top(cases.TITLE)
    before = [w.id for w in s.windows()]
    cases.choose(s, "Host", "Connect to Host...")
    again, dlg = s.new_window(before, "Connect to Host window from the Host menu")
    s.check(re.search(r"^Connect to Host$", again.name),
            "the menu opens the Connect to Host window, and nothing else came: %r" % again.name)
    s.check(not s.window(r"^Error$"), "no error after a cancelled attempt")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(again, "the Connect to Host window closed by Cancel")
    s.require(frame, "the main window is there")


cancel_case("ConnectToSilentServerCancel", by_key=False)
cancel_case("ConnectToSilentServerEscape", by_key=True)


def no_answer_case(name, busy):
    def run(s):
        quiet = QuietServer(busy=busy)
        try:
            host = ask_to_connect(s, quiet.port, {"authd.connectTimeout": "3"})
            told_no_answer(s, host)
        finally:
            quiet.close()
    run.__name__ = name
    return cases.case(run)


def answers_while_connecting(s, dlg):
    """The Connecting window's bar moves on: the console draws while the attempt waits."""
    bars = s.find_all(dlg, "progress bar")
    s.require(bars, "the Connecting window's bar")
    x, y, w, h = s.extents(bars[0])
    first = s.xs.capture(x, y, w, h)[2]
    until(lambda: s.dead_check() or s.xs.capture(x, y, w, h)[2] != first, 2,
          "the bar redrawn while the attempt waits")


def told_no_answer(s, host, meanwhile=False):
    """
    The Connecting window, then at the 3 s bound the error that says so, and
    the dialog back; meanwhile: the console is seen drawing while it waits.
    """
    t0 = time.monotonic()
    win, dlg = connecting_window(s, host)
    if meanwhile:
        answers_while_connecting(s, dlg)
    err_win, err = s.new_window([win.id], "the error after the bounded wait", timeout=STEP_S,
                                besides=cases.TITLE + "|" + CONNECTING)
    waited = time.monotonic() - t0
    s.check(waited < 8, "the wait ended at its bound: %.1f s" % waited)
    s.shot("no-answer-error")
    texts = s.texts(err)
    want = ("Unable to connect to the remote host: The server %s did not answer within 3 seconds."
            % host)
    s.check(want in texts, "the error names the server and the time waited: %s" % texts)
    s.check(cases.plain_text(texts), "the error reads as plain text: %s" % texts)
    s.check(not s.window(CONNECTING), "the Connecting window went first")
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the error closed by OK")
    back = s.wait_window(r"^Connect to Host$", "the Connect to Host window back")
    s.shot("dialog-back")
    s.require(back, "the Connect to Host window came back")


no_answer_case("ConnectToSilentServerTimesOut", busy=False)
no_answer_case("ConnectToBusyServerTimesOut", busy=True)


def stalled_server(s):
    """
    The server stand-in whose daemon logs the user in at once and whose
    Tarn service then stays silent (it answers only after two minutes);
    its port and the login it takes.
    """
    port, user, password = cases.start_server(s, extra=("--delay", "120000"))
    return port, (user, password)


@cases.case
def ConnectToStalledServerCancel(s):
    port, login = stalled_server(s)
    connect_and_give_up(s, port, by_key=False, login=login)


@cases.case
def ConnectToStalledServerTimesOut(s):
    port, login = stalled_server(s)
    host = ask_to_connect(s, port, {"authd.connectTimeout": "3"}, *login)
    told_no_answer(s, host)


def relayed_server(s, mode, ms=0):
    """
    The server stand-in behind a relay in mode (tests/peers/relay.py): the
    relay, to close at the case's end, and the login the stand-in takes.
    """
    port, user, password = cases.start_server(s)
    return relay.Relay(port, mode=mode, ms=ms), (user, password)


def relayed_no_answer_case(name, mode, ms=0):
    """The server greets, and then holds or drips what it says: told at the 3 s bound."""
    def run(s):
        r, login = relayed_server(s, mode, ms)
        try:
            host = ask_to_connect(s, r.port, {"authd.connectTimeout": "3"}, *login)
            told_no_answer(s, host, meanwhile=True)
            s.check(r.stats()["connections"] == 1, "one attempt: %s" % r.stats())
        finally:
            r.close()
    run.__name__ = name
    return cases.case(run)


# Its greeting goes on, its side of the TLS handshake is held.
relayed_no_answer_case("ConnectSilentAfterTheGreetingTimesOut", "greeting-hold")
# A byte every 400 ms: each comes well within the bound, the greeting never does.
relayed_no_answer_case("ConnectToADrippingGreetingTimesOut", "drip", 400)


@cases.case
def ConnectSilentAfterTheGreetingCancel(s):
    r, login = relayed_server(s, "greeting-hold")
    try:
        connect_and_give_up(s, r.port, by_key=False, login=login)
    finally:
        r.close()


def settings_on_server(s, prefs):
    """The console on the server stand-in with prefs, VM > Settings of its vm1; (window, dialog)."""
    s.set_prefs(prefs)
    frame, _ = cases.connect_to_server(s)
    win, dlg = cases.open_on_server(s, frame)
    s.click(s.find("table cell", "vm1", root=dlg))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the open window closed by OK")
    cases.vm_opened(s, "vm1")
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    return s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)


def no_answer_error(s, before, shot, t0, pattern, what):
    """The error box after a wait's bound of 2 s, its text matching pattern (the server named); closed by OK."""
    # The Waiting window shows meanwhile, then goes with the wait.
    err_win, err = s.new_window(before, "the error after the %s's bound" % what, timeout=STEP_S,
                                besides=r"^Waiting$")
    waited = time.monotonic() - t0
    s.check(waited < 8, "the %s ended at its bound: %.1f s" % (what, waited))
    s.shot(shot)
    texts = s.texts(err)
    s.check(any(re.search(pattern, t) for t in texts), "the error says what happened: %s" % texts)
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the error closed by OK")


SERVER_SILENT = r"The server host1 \(127\.0\.0\.1:\d+\) did not answer within 2 seconds"


def add_hardware_on_silent_server(s, sdlg):
    """
    The settings dialog's Add... on the silent stand-in: the wizard proposes
    a new disk's name beside the VM, a listing the server leaves unanswered,
    whose error is checked and closed; (wizard window, wizard).
    """
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    s.click(s.button(sdlg, "Add..."))
    err_win, err = s.new_window(before, "the error after the disk name listing's bound",
                                besides=r"Add Hardware|^Waiting$")
    s.check(time.monotonic() - t0 < 8, "the listing ended at its bound")
    s.shot("disk-name-error")
    texts = s.texts(err)
    s.check(any(re.search(r"^Unable to add row Hard Disk: %s\.$" % SERVER_SILENT, t) for t in texts),
            "the error names the server and the time waited: %s" % texts)
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the error closed by OK")
    wwin = s.wait_window(r"Add Hardware", "the Add Hardware Wizard")
    return wwin, s.top(r"Add Hardware")


def refused(s, dialog, button, shot, pattern, what):
    """
    The dialog's button on the silent stand-in: the error at the bound
    (no_answer_error), the dialog still there for another try (its
    screenshot), then closed by its Cancel.  dialog: (window, accessible).
    """
    win, dlg = dialog
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    s.click(s.button(dlg, button))
    no_answer_error(s, before, shot, t0, pattern, what)
    s.require(win.id in [w.id for w in s.windows()], "the dialog stays for another try")
    s.shot("dialog-after")
    s.click(s.button(dlg, "Cancel"))
    s.wait_gone(win, "the dialog closed by Cancel")


@cases.case
def SettingsFolderCheckOnSilentServer(s):
    # The stand-in lists no folders (it is not given any): its "ls" stays unanswered.
    swin, sdlg = settings_on_server(s, {"ui.hostCommandTimeout": "2"})
    wwin, wiz = add_hardware_on_silent_server(s, sdlg)
    iso = "/vms/isos/cd.iso"
    cases_devices.cdrom_image_pages(s, wwin, wiz, iso)
    # Nothing is taken unchecked.
    refused(s, (wwin, wiz), "Finish", "folder-check-error",
            r'^Unable to check "%s": %s\.$' % (re.escape(iso), SERVER_SILENT), "folder check")
    s.click(s.button(sdlg, "Cancel"))
    s.wait_gone(swin, "the settings closed by Cancel")


@cases.case
def SharedFolderCheckOnSilentServer(s):
    # The stand-in lists no folders: the check of a new share's folder stays unanswered.
    swin, sdlg = settings_on_server(s, {"ui.hostCommandTimeout": "2"})
    s.click(s.find("page tab", "Options", root=sdlg))
    s.click(s.find("table cell", "Shared folders", root=sdlg))
    before = [w.id for w in s.windows()]
    s.click(s.button(sdlg, "Add..."))
    fwin, fdlg = s.new_window(before, "Shared Folder Properties window")
    name, path = s.find_all(fdlg, "text")[:2]
    cases.retype(s, fwin, name, "share")
    cases.retype(s, fwin, path, "/vms/share")
    s.shot("share-typed")
    # Not called invalid, nor taken.
    refused(s, (fwin, fdlg), "OK", "share-check-error", r'^Unable to check "/vms/share": %s\.$' % SERVER_SILENT,
            "folder check")
    s.check(not any(c.name == "share" for c in s.find_all(sdlg, "table cell")), "no share added")
    s.shot("shares-after")
    s.click(s.button(sdlg, "Cancel"))
    s.wait_gone(swin, "the settings closed by Cancel")


@cases.case
def CdromRawTestOnSilentServer(s):
    # The stand-in does not answer whether a drive of its own can be used raw.
    swin, sdlg = settings_on_server(s, {"ui.hostCommandTimeout": "2"})
    wwin, wiz = add_hardware_on_silent_server(s, sdlg)
    s.click(s.find("table cell", "DVD/CD-ROM Drive", root=wiz))
    s.click(s.button(wiz, "Next"))
    s.click(s.find("radio button", "Use physical drive", root=wiz))
    s.click(s.button(wiz, "Next"))
    drive = s.find("text", root=wiz)
    cases.retype(s, wwin, drive, "/dev/cdrom")
    s.shot("cdrom-drive")
    # Not saved as if the drive could not be used raw.
    refused(s, (wwin, wiz), "Finish", "cdrom-raw-error", r"^Unable to save cdrom: %s$" % SERVER_SILENT, "raw test")
    s.click(s.button(sdlg, "Cancel"))
    s.wait_gone(swin, "the settings closed by Cancel")


def screen_asked(record):
    """Whether the daemon stand-in was asked for a VM's screen service (its --record)."""
    if not os.path.exists(record):
        return False
    with open(record) as f:
        return any(" CONNECT " in l and l.rstrip().endswith(" mks") for l in f)


@cases.case
def ServerVMScreenOnSilentService(s):
    # The daemon answers the host's connection, never a VM's screen service.
    record = os.path.join(s.tmp, "daemon-lines")
    s.set_prefs({"authd.replyTimeout": "8"})
    frame, _ = cases.connect_to_server(s, ["--vm-commands"], daemon=("--no-reply", "CONNECT", "--record", record))
    frame = cases_server.open_server_vm(s, frame)
    cases.press_tool(s, frame, cases.POWER_ON)
    cases.wait_state(s, frame, "Powered On")
    until(lambda: s.dead_check() or screen_asked(record), STEP_S, "the screen's service asked of the daemon")
    t0 = time.monotonic()
    # The console answers while the screen's connection waits.
    cases.choose(s, "Help", "About")
    win = s.wait_window(r"^About ", "the About window while the screen waits", timeout=5)
    s.check(time.monotonic() - t0 < 5, "the console answered within seconds: %.1f s" % (time.monotonic() - t0))
    s.shot("about-while-screen-waits")
    s.click(s.button(s.top(r"^About "), "Close"))
    s.wait_gone(win, "the About window closed by its Close button")
    # At its bound the attempt ends, and says so.
    before = [w.id for w in s.windows()]
    err_win, err = s.new_window(before, "the screen's error at the bound", timeout=STEP_S + 8)
    s.check(time.monotonic() - t0 < 16, "the wait ended at its bound: %.1f s" % (time.monotonic() - t0))
    s.shot("screen-error")
    texts = s.texts(err)
    want = "The virtual machine's screen could not be shown: Timed out waiting for a reply from qarsen-authd."
    s.check(want in texts, "the error says the server did not answer: %s" % texts)
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the error closed by OK")
    s.require(s.top(cases.vm_title("vm1")), "the VM's window answers after the error")
