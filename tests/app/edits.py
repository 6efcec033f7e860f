#!/usr/bin/python3
# Edits of the main dialog's entry field through AT-SPI's EditableText, as a
# careless or hostile screen reader may send them, on the session bus that
# DBUS_SESSION_BUS_ADDRESS names. ACCESS_EDITS holds one edit a line:
#   set TEXT                  setTextContents(TEXT)
#   insert POSITION LENGTH TEXT   insertText(POSITION, TEXT, LENGTH)
#   delete START END          deleteText(START, END)
#   late-toggle N             Options, its N-th check box kept, OK; once the
#                             main dialog is active again, the kept box's
#                             toggle action: writes "late-toggle N done=BOOL"
#   press NAME COUNT          the main dialog's button NAME pressed COUNT
#                             times at once: writes "press NAME done=B,B..."
#                             and ends the edits (the run goes on: a script
#                             of the installer's own answers its boxes)
# TEXT is UTF-8 with \uXXXX escapes. After each text edit it waits for the
# field's text to change and writes
#   edit N text="..."         (the field's text; "stuck ..." when it never changed)
# then, unless a press ended the edits, presses the main dialog's Cancel;
# last it waits for the program to leave the bus. Exit 0 when every edit was answered, 1 when it got stuck, 77
# when pyatspi is missing.
import os
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as e:
    print("skip: " + str(e), file=sys.stderr)
    sys.exit(77)


def say(line):
    print(line, flush=True)


def quoted(text):
    return '"' + (text or "").replace("\\", "\\\\").replace('"', '\\"') + '"'


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.name == "INSTALL":
                return app
        except Exception:
            pass
    return None


def wait_for(what, find, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            found = find()
        except Exception:
            found = None
        if found is not None:
            return found
        time.sleep(0.05)
    say("stuck: waiting for " + what)
    sys.exit(1)


def main():
    app = wait_for("the application", application, 30)
    dialog = wait_for("the main dialog",
                      lambda: next((f for f in app if f is not None and f.getRole() == pyatspi.ROLE_DIALOG
                                    and "Installation" in f.name), None), 30)
    entry = wait_for("the entry", lambda: next((c for c in dialog if c.getRole() == pyatspi.ROLE_ENTRY), None), 10)
    editable, text = entry.queryEditableText(), entry.queryText()
    lines = [l for l in os.environ.get("ACCESS_EDITS", "").split("\n") if l]
    pressed = False
    for n, line in enumerate(lines, 1):
        before = text.getText(0, -1)
        verb, _, rest = line.partition(" ")
        if verb == "late-toggle":
            next(c for c in dialog if c.name == "Options").queryAction().doAction(0)
            options = wait_for("the options dialog",
                               lambda: next((f for f in app if f is not None and f.name.endswith(" Options")
                                             and "active" in [pyatspi.stateToString(x) for x in
                                                              f.getState().getStates()]), None), 20)
            box = [c for c in options if c.getRole() == pyatspi.ROLE_CHECK_BOX][int(rest) - 1]
            next(c for c in options if c.name == "OK").queryAction().doAction(0)
            wait_for("the main dialog again",
                     lambda: True if "active" in [pyatspi.stateToString(x) for x in dialog.getState().getStates()]
                     else None, 20)
            try:
                done = bool(box.queryAction().doAction(0))
            except Exception:
                done = False
            say("late-toggle %s done=%s" % (rest, done))
            continue
        if verb == "press":
            name, count = rest.rsplit(" ", 1)
            button = next(c for c in dialog if c.getRole() == pyatspi.ROLE_PUSH_BUTTON and c.name == name)
            action = button.queryAction()
            results = []
            for _ in range(int(count)):
                try:
                    results.append(bool(action.doAction(0)))
                except Exception:
                    results.append(False)
            say("press %s done=%s" % (name, ",".join(str(r) for r in results)))
            pressed = True
            break
        if verb == "set":
            editable.setTextContents(rest.encode().decode("unicode_escape"))
        elif verb == "insert":
            position, length, added = rest.split(" ", 2)
            editable.insertText(int(position), added.encode().decode("unicode_escape"), int(length))
        elif verb == "delete":
            start, end = rest.split(" ")
            editable.deleteText(int(start), int(end))
        now = wait_for("edit %d (%s)" % (n, line[:40]),
                       lambda: text.getText(0, -1) if text.getText(0, -1) != before else None, 10)
        say("edit %d text=%s" % (n, quoted(now)))
    if not pressed:
        cancel = next(c for c in dialog if c.getRole() == pyatspi.ROLE_PUSH_BUTTON and c.name == "Cancel")
        cancel.queryAction().doAction(0)
    # Until the program leaves the bus, each message box that is active is
    # answered with its default button (a box pressed again as it goes
    # refuses: its button is no longer shown).
    end = time.monotonic() + 60
    while time.monotonic() < end:
        pump()
        app = application()
        if app is None:
            return 0
        try:
            for box in [f for f in app if f is not None and f.getRole() == pyatspi.ROLE_ALERT]:
                if pyatspi.STATE_ACTIVE not in box.getState().getStates():
                    continue
                buttons = [c for c in box if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
                default = [b for b in buttons if pyatspi.STATE_IS_DEFAULT in b.getState().getStates()] or buttons[:1]
                default[0].queryAction().doAction(0)
                time.sleep(0.3)
        except Exception:
            pass  # a box that went while it was read
        time.sleep(0.05)
    say("stuck: the program did not end")
    return 1
    return 0


sys.exit(main())
