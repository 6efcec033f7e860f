#!/usr/bin/python3
# Edits of the main dialog's entry field through AT-SPI's EditableText, as a
# careless or hostile screen reader may send them, on the session bus that
# DBUS_SESSION_BUS_ADDRESS names. ACCESS_EDITS holds one edit a line:
#   set TEXT                  setTextContents(TEXT)
#   insert POSITION LENGTH TEXT   insertText(POSITION, TEXT, LENGTH)
#   delete START END          deleteText(START, END)
# TEXT is UTF-8 with \uXXXX escapes. After each edit it waits for the
# field's text to change and writes
#   edit N text="..."         (the field's text; "stuck ..." when it never changed)
# then presses the main dialog's Cancel and waits for the program to leave
# the bus. Exit 0 when every edit was answered, 1 when it got stuck, 77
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
    for n, line in enumerate(lines, 1):
        before = text.getText(0, -1)
        verb, _, rest = line.partition(" ")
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
    cancel = next(c for c in dialog if c.getRole() == pyatspi.ROLE_PUSH_BUTTON and c.name == "Cancel")
    cancel.queryAction().doAction(0)
    wait_for("the program's end", lambda: True if application() is None else None, 30)
    return 0


sys.exit(main())
