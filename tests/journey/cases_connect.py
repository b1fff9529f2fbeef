"""
Journey cases of a connection to a server that takes the TCP connection
and never answers, or is too busy to take it: the Connecting window and
its Cancel, the bounded wait and its message.
"""
import re
import socket
import time

import cases
import cases_devices
import harness
from harness import STEP_S, until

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


def ask_to_connect(s, port, prefs):
    """
    Starts the console in server mode with prefs and asks for
    127.0.0.1:port in the Connect to Host window it opens; the main
    window's accessible and the host text typed.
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
    for entry, text in zip(entries, (host, "alice", "pw-1c5b")):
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
        connect_and_give_up(s, by_key)
    run.__name__ = name
    return cases.case(run)


def connect_and_give_up(s, by_key):
    # The bound is long: only the user can end the wait here.
    quiet = QuietServer()
    try:
        host = ask_to_connect(s, quiet.port, {"authd.connectTimeout": "120"})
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
    finally:
        quiet.close()


cancel_case("ConnectToSilentServerCancel", by_key=False)
cancel_case("ConnectToSilentServerEscape", by_key=True)


def no_answer_case(name, busy):
    def run(s):
        quiet = QuietServer(busy=busy)
        try:
            host = ask_to_connect(s, quiet.port, {"authd.connectTimeout": "3"})
            t0 = time.monotonic()
            win, _ = connecting_window(s, host)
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
        finally:
            quiet.close()
    run.__name__ = name
    return cases.case(run)


no_answer_case("ConnectToSilentServerTimesOut", busy=False)
no_answer_case("ConnectToBusyServerTimesOut", busy=True)


@cases.case
def SettingsFolderCheckOnSilentServer(s):
    # The stand-in lists no folders (it is not given any): its "ls" stays unanswered.
    s.set_prefs({"ui.hostCommandTimeout": "2"})
    frame, _ = cases.connect_to_server(s)
    win, dlg = cases.open_on_server(s, frame)
    s.click(s.find("table cell", "vm1", root=dlg))
    s.click(s.button(dlg, "OK"))
    s.wait_gone(win, "the open window closed by OK")
    cases.vm_opened(s, "vm1")
    before = [w.id for w in s.windows()]
    cases.choose(s, "VM", "Settings")
    swin, sdlg = s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)
    # The wizard proposes a new disk's name beside the VM: a listing the server leaves unanswered.
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    s.click(s.button(sdlg, "Add..."))
    err_win, err = s.new_window(before, "the error after the disk name listing's bound",
                                besides=r"Add Hardware")
    s.check(time.monotonic() - t0 < 8, "the listing ended at its bound")
    s.shot("disk-name-error")
    texts = s.texts(err)
    s.check(any(re.search(r"^Unable to add row Hard Disk: The server host1 \(127\.0\.0\.1:\d+\) did not "
                          r"answer within 2 seconds\.$", t) for t in texts),
            "the error names the server and the time waited: %s" % texts)
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the error closed by OK")
    wwin = s.wait_window(r"Add Hardware", "the Add Hardware Wizard")
    wiz = s.top(r"Add Hardware")
    iso = "/vms/isos/cd.iso"
    cases_devices.cdrom_image_pages(s, wwin, wiz, iso)
    t0 = time.monotonic()
    before = [w.id for w in s.windows()]
    s.click(s.button(wiz, "Finish"))
    err_win, err = s.new_window(before, "the error after the folder check's bound", timeout=STEP_S)
    waited = time.monotonic() - t0
    s.check(waited < 8, "the check ended at its bound: %.1f s" % waited)
    s.shot("folder-check-error")
    texts = s.texts(err)
    s.check(any(re.search(r'^Unable to check "%s": The server host1 \(127\.0\.0\.1:\d+\) did not answer '
                          r"within 2 seconds\.$" % re.escape(iso), t) for t in texts),
            "the error names the path, the server and the time waited: %s" % texts)
    s.click(s.button(err, "OK"))
    s.wait_gone(err_win, "the error closed by OK")
    # Nothing was taken unchecked: the wizard is still there, and answers.
    s.require(s.window(r"Add Hardware"), "the wizard stays for another try")
    s.shot("wizard-after")
    s.click(s.button(wiz, "Cancel"))
    s.wait_gone(wwin, "the wizard closed by Cancel")
    s.click(s.button(sdlg, "Cancel"))
    s.wait_gone(swin, "the settings closed by Cancel")
