"""
Journey cases of what a user does while a command waits on a server that
has fallen silent (a relay between the console and the server stand-in
holds the server's bytes): close the command's tab or window, quit,
switch hosts, press the same command again, Cancel in the Waiting
window, or Disconnect at the question.  From the command's start the
console takes no other click or key but those of its Waiting window and
question, so what the command uses stays until the wait ends and the
server sees each command once; then the server answers late (the relay
passes its bytes: the command ends as asked) or never (Disconnect at the
bound, or Cancel, ends the connection as a lost one, whose message is
the one said).  Each case ends with the console answering a click.
"""
import os
import re
import time

import cases
import cases_server
import cases_serverwait as wait
import cases_servervm
import harness
from harness import STEP_S, until

# How long an action that must not be taken is watched for an effect.
NO_EFFECT_S = 0.6
NOTES = "Rack 4, slot 2"


class Run:
    """One case's console, relay and command record."""

    def __init__(self, s, command):
        self.s = s
        self.command = command
        self.record = os.path.join(s.tmp, "server-cmds")
        self.srv = os.path.join(s.tmp, "srv")
        os.makedirs(os.path.join(self.srv, "guests"))
        args = ["--vm-commands", "--cfg-commands", "--snapshots", "1", "--files", self.srv,
                "--cmd-record", self.record]
        self.frame, self.relay = wait.connect_through_relay(s, args)
        self.win = self.dlg = None
        if command.vm_open:
            self.frame = cases_server.open_server_vm(s, self.frame)

    def recorded(self, op):
        return [c for c in cases_server.recorded(self.record) if re.search(r"\b%s\b" % op, c)]

    def windows(self):
        return [w.id for w in self.s.windows()]


# The commands: how each starts, is pressed again, shows done, and what the server records of it.

class Command:
    vm_open = True
    op = None          # what the stand-in records of it, or None
    activity = None    # the Waiting window's words for it
    own = r"(?!)"      # the titles of windows the command opens itself

    def prepare(self, r):
        """What comes before the last click: the command's own window opened."""

    def start(self, r):
        raise NotImplementedError

    def again(self, r):
        self.start(r)

    def done(self, r):
        """Once the server answers late: the command's end as the user sees it."""

    def held(self, r):
        """Its own window, where it has one, still there while it waits."""
        if r.win is not None:
            r.s.require(r.win.id in r.windows(), "%s's window stays while it waits" % self.name)


class Open(Command):
    name = "open"
    vm_open = False
    activity = r"opening a virtual machine"

    def prepare(self, r):
        r.win, r.dlg = cases.open_on_server(r.s, r.frame)
        r.s.click(r.s.find("table cell", "vm1", root=r.dlg))
        self.ok = r.s.button(r.dlg, "OK")
        until(lambda: r.s.dead_check() or cases.sensitive(r.s, self.ok), STEP_S, "OK pressable once vm1 is selected")

    def start(self, r):
        r.s.click(self.ok)
        # The window goes as its answer is taken; the wait follows.
        r.win = None

    def done(self, r):
        r.frame = cases.vm_opened(r.s, "vm1")


class Settings(Command):
    name = "settings"
    op = "setCfgState"
    activity = r"saving the settings of vm1"

    def prepare(self, r):
        before = r.windows()
        cases.choose(r.s, "VM", "Settings")
        r.win, r.dlg = r.s.new_window(before, "Virtual Machine Settings window", timeout=harness.START_S)

    def start(self, r):
        r.s.click(r.s.button(r.dlg, "OK"))

    def done(self, r):
        r.s.wait_gone(r.win, "the Settings window closed once its OK is answered")


class Power(Command):
    name = "power"
    op = "powerOn"
    activity = r"powering on vm1"

    def start(self, r):
        cases.press_tool(r.s, r.frame, cases.POWER_ON)

    def again(self, r):
        # The button is pressed already: a second click is what a user does.
        r.s.click(cases.tool(r.s, r.frame, cases.POWER_ON))

    def done(self, r):
        cases.wait_state(r.s, r.frame, "Powered On")


class ShutDown(Command):
    name = "shutdown"
    op = "powerOff"
    activity = r"(shutting down|powering off) vm1"

    def prepare(self, r):
        cases.press_tool(r.s, r.frame, cases.POWER_ON)
        cases.wait_state(r.s, r.frame, "Powered On")
        until(lambda: r.s.dead_check() or r.recorded("powerOn"), STEP_S, "vm1 powered on at the server")
        before = r.windows()
        cases.press_tool(r.s, r.frame, cases.POWER_OFF)
        r.win, r.dlg = r.s.new_window(before, "the question before powering off")
        r.s.shot("shutdown-question")

    def start(self, r):
        r.s.click(r.s.button(r.dlg, "OK"))
        # The question goes as its answer is taken; the wait follows.
        r.win = None

    def again(self, r):
        r.s.click(cases.tool(r.s, r.frame, cases.POWER_OFF))

    def done(self, r):
        cases.wait_state(r.s, r.frame, "Powered Off")


class Browse(Command):
    name = "browse"
    vm_open = False
    activity = r"listing a folder on the server"
    own = r"^Browse for Virtual Machine$"

    def prepare(self, r):
        before = r.windows()
        cases.choose(r.s, "File", "Open...")
        r.win, r.dlg = r.s.new_window(before, "Open a Virtual Machine on host1 window")

    def start(self, r):
        self.before = r.windows()
        r.s.click(r.s.button(r.dlg, "Browse..."))

    def done(self, r):
        win, dlg = r.s.new_window(self.before, "the server's file browser", besides=wait.WAITING)
        r.s.require(re.search(r"^Browse for Virtual Machine$", win.name), "the browser came: %r" % win.name)
        r.s.click(r.s.button(dlg, "Cancel"))
        r.s.wait_gone(win, "the browser closed by Cancel")


class Notes(Command):
    name = "notes"
    op = "setCfgState"
    activity = r"saving the notes of vm1"

    def start(self, r):
        # The save goes a pause after the typing: its command at the server, its wait is under way.
        cases_servervm.type_notes(r.s, r.frame, NOTES)
        until(lambda: r.s.dead_check() or r.recorded(self.op), STEP_S, "the notes' save at the server")

    def again(self, r):
        cases_servervm.type_notes(r.s, r.frame, "!")

    def done(self, r):
        until(lambda: r.s.dead_check() or NOTES in "".join(cases_servervm.applied_notes(r.s)), STEP_S,
              "the notes applied by the server")


class Snapshot(Command):
    name = "snapshot"
    op = "createSnapshot"
    activity = r"taking a snapshot of vm1"
    own = r"^Question$"

    def prepare(self, r):
        # The VM has a snapshot already: taking one asks first.
        before = r.windows()
        r.s.click(cases.tool(r.s, r.frame, r"^Snapshot$"))
        r.win, r.dlg = r.s.new_window(before, "the question before taking a snapshot")
        r.s.shot("snapshot-question")

    def start(self, r):
        r.s.click(r.s.button(r.dlg, "Replace"))
        r.win = None

    def again(self, r):
        r.s.click(cases.tool(r.s, r.frame, r"^Snapshot$"))

    def done(self, r):
        until(lambda: r.s.dead_check() or r.recorded(self.op), STEP_S, "the snapshot taken at the server")


class Revert(Command):
    name = "revert"
    op = "revertToSnapshot"
    activity = r"reverting vm1 to its snapshot"

    def prepare(self, r):
        before = r.windows()
        r.s.click(cases.tool(r.s, r.frame, r"^Revert$"))
        r.win, r.dlg = r.s.new_window(before, "the question before reverting")

    def start(self, r):
        r.s.click(r.s.button(r.dlg, "Yes"))
        r.win = None

    def again(self, r):
        r.s.click(cases.tool(r.s, r.frame, r"^Revert$"))


COMMANDS = {c.name: c for c in (Open(), Settings(), Power(), ShutDown(), Browse(), Notes(), Snapshot(),
                                Revert())}


# The actions, tried at once after the command's start and again once its Waiting window shows.

def no_new_window(r, before, what):
    """No window but the wait's own comes within NO_EFFECT_S."""
    seen = wait.watch_windows(r.s, before, NO_EFFECT_S)
    others = [t for t in seen.values() if not re.search(r"%s|%s" % (wait.WAITING, wait.QUESTION), t)]
    r.s.check(not others, "%s opens nothing while the command waits: %r" % (what, others))


def tabs(r):
    return [a.name for a in r.s.find_all(r.s.top(cases.TITLE), "page tab") if a.name]


def close_tab(r):
    before, had = r.windows(), tabs(r)
    r.s.key("ctrl+w")
    no_new_window(r, before, "Ctrl+W")
    r.s.check(tabs(r) == had, "the tabs stay while the command waits: %s, was %s" % (tabs(r), had))


def close_window(r):
    before = r.windows()
    r.s.require(r.win is not None, "%s has a window to close" % r.command.name)
    r.s.click(r.s.button(r.dlg, "Cancel"))
    no_new_window(r, before, "its window's Cancel")


def quit_console(r):
    before = r.windows()
    r.s.key("ctrl+q")
    no_new_window(r, before, "Ctrl+Q")
    r.s.require(r.s.alive(), "the console still runs after Ctrl+Q while the command waits")


def switch_host(r):
    before = r.windows()
    r.s.click(r.s.find("menu", "Host", root=r.s.top(cases.TITLE)))
    no_new_window(r, before, "a click on the Host menu")
    r.s.key("ctrl+l")
    no_new_window(r, before, "Ctrl+L")


def again(r):
    before = r.windows()
    r.command.again(r)
    no_new_window(r, before, "the same command again")


ACTIONS = {"close-tab": close_tab, "close-window": close_window, "quit": quit_console,
           "switch-host": switch_host, "again": again}


def answers_click(s):
    """The console answers a click at once: the Help menu opens, and Escape closes it."""
    before = [w.id for w in s.windows()]
    t0 = time.monotonic()
    acc = s.find("menu", "Help", root=s.top(cases.TITLE))
    s.click(acc)
    win = cases.menu_window(s, acc, before)
    s.check(time.monotonic() - t0 < 2, "the Help menu opened at once: %.1f s" % (time.monotonic() - t0))
    s.key("Escape")
    s.wait_gone(win, "the Help menu closed by Escape")


def ended_lost(r, before):
    """The loss's message, closed with any other message after it; the loss's text."""
    lost = None
    deadline = time.monotonic() + harness.START_S
    quiet_until = None
    while time.monotonic() < deadline:
        r.s.dead_check()
        fresh = [w for w in r.s.windows() if w.id not in before and not w.popup]
        if not fresh:
            if lost is not None and quiet_until is None:
                quiet_until = time.monotonic() + wait.QUIET_S / 2
            if quiet_until is not None and time.monotonic() >= quiet_until:
                break
            time.sleep(0.05)
            continue
        quiet_until = None
        win = max(fresh, key=lambda w: w.id)
        before.append(win.id)
        if re.search(r.command.own, win.name):
            # The command's own window goes with its connection.
            r.s.wait_gone(win, "%s's window gone with the connection" % r.command.name)
            continue
        dlg = r.s.top(re.escape(win.name))
        text = cases_server.message_text(r.s, dlg)
        if re.search(r"The connection to the server %s was lost\." % wait.SERVER, text):
            lost = text
        else:
            r.s.check(not re.search(r"constraint|Pipe connection|Operation cancelled", text),
                      "a message after the loss in the user's words: %r" % text)
        cases_server.close_message(r.s, win, dlg, "a message after the loss")
    r.s.require(lost is not None, "the lost connection's message came")
    return lost


def run_case(s, command, actions, then):
    """
    command, waiting on a server that holds its answer: the first of actions
    at once (before the Waiting window shows), then each of them while the
    Waiting window shows; then the server answers late, or never (then
    "never": Disconnect at the question; "cancel": the Waiting window's Cancel).
    """
    r = Run(s, COMMANDS[command])
    cmd = r.command
    cmd.prepare(r)
    r.relay.set_mode("hold")
    before = r.windows()
    t0 = time.monotonic()
    cmd.start(r)
    if actions:
        with s.in_wait():
            ACTIONS[actions[0]](r)
    win, dlg, text = wait.waiting_window(s, before, cmd.name)
    s.check(re.search(cmd.activity, text), "the Waiting window names the command and the VM: %r" % text)
    s.shot("%s-waiting" % cmd.name)
    for action in actions:
        with s.in_wait():
            ACTIONS[action](r)
        cmd.held(r)
    sent = len(r.recorded(cmd.op)) if cmd.op else 0
    if then == "late":
        r.relay.set_mode("pass")
        until(lambda: s.dead_check() or win.id not in r.windows(), STEP_S, "the Waiting window gone once answered")
        cmd.done(r)
        s.shot("%s-answered" % cmd.name)
    elif then == "cancel":
        before = r.windows()
        s.click(s.button(dlg, "Cancel"))
        text = ended_lost(r, before)
        s.check(time.monotonic() - t0 < wait.BOUND_S + 2, "Cancel ended the wait before the bound")
    else:
        qwin, qdlg = wait.question(s, before, t0, cmd.name, cmd.activity)
        s.shot("%s-question" % cmd.name)
        before = r.windows()
        s.click(s.button(qdlg, "Disconnect"))
        text = ended_lost(r, before)
        r.relay.set_mode("pass")
    if cmd.op:
        # Nothing twice, and nothing after the loss: a moment for a late one to show.
        time.sleep(0.5)
        seen = r.recorded(cmd.op)
        s.check(len(seen) <= max(sent, 1) and (then != "late" or len(seen) == 1),
                "the server saw the command once: %s" % seen)
    s.require(s.alive(), "the console lives")
    answers_click(s)
    s.shot("%s-after" % cmd.name)


# command, the user's actions while it waits, then: each action with two commands or more, each
# command with its tab closed; Disconnect at the question ends every "never".
TABLE = [
    ("open", ["close-tab", "switch-host"], "late"),
    ("settings", ["close-tab", "close-window", "switch-host"], "never"),
    ("power", ["close-tab", "quit", "again"], "late"),
    ("shutdown", ["close-tab"], "never"),
    ("browse", ["close-tab", "close-window"], "late"),
    ("notes", ["close-tab"], "never"),
    ("snapshot", ["close-tab", "quit", "again"], "never"),
    ("revert", ["close-tab", "again"], "late"),
    ("power", [], "cancel"),
    ("settings", [], "cancel"),
]


def _register(command, actions, then):
    def body(s):
        run_case(s, command, actions, then)
    body.__name__ = "Wait%s%s" % (command.capitalize(), "AndCancel" if then == "cancel" else
                                  "Answered" if then == "late" else "Unanswered")
    cases.case(body)


for _row in TABLE:
    _register(*_row)
