#!/usr/bin/python3
# The installer's window as a screen reader meets it, over AT-SPI (Debian's
# python3-pyatspi), on the session bus that DBUS_SESSION_BUS_ADDRESS names:
# finds the application INSTALL, writes the main dialog's tree, presses
# Install through the button's action, answers every message box with its
# default button's action, and follows the events until the program ends.
# access_test.cc checks what it writes; this script only reads and acts.
#
# It writes one line for each fact, values quoted with repr-like escapes:
#   control ROLE "NAME" STATE,STATE... [text="..."] [caret=N] [actions=a,b]
#   target "TEXT" caret=N           (ACCESS_TARGET: typed into the field first,
#                                   ACCESS_TARGET_AFTER: then its first letter
#                                   replaced through delete and insert)
#   after control ...               (ACCESS_UNCHECK=N: the options dialog's
#                                   N-th check box after its toggle)
#   extents "NAME" X Y W H          (the main dialog's and Install's, on the screen)
#   clicked "NAME"                  (ACCESS_MOUSE: Install clicked there with xdotool)
#   pressed "NAME"
#   box "TITLE" text="..." buttons="A|B"
#   event KIND ROLE "NAME" [text="..."]   (ROLE "gone" once the object is)
#   event window:KIND title="TITLE"
#   done                            (the application left the bus)
# Exit 0 when the flow ran to the end, 1 when it got stuck (a line
# "stuck ..." says where), 77 when pyatspi is missing.
import os
import subprocess
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as e:
    print("skip: " + str(e), file=sys.stderr)
    sys.exit(77)

APP = "INSTALL"
MAIN = "Tervalo/2 - Installation"
LIMIT = 90  # seconds for the whole flow


def quoted(text):
    return '"' + (text or "").replace("\\", "\\\\").replace('"', '\\"') + '"'


def say(line):
    print(line, flush=True)


def pump(seconds=0.0):
    """Lets the events that arrived reach their listeners."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.name == APP:
                return app
        except Exception:
            pass
    return None


def children(obj):
    try:
        return [c for c in obj if c is not None]
    except Exception:
        return []


def states(obj):
    return sorted(pyatspi.stateToString(s).replace(" ", "-") for s in obj.getState().getStates())


def text_of(obj):
    try:
        t = obj.queryText()
        return t.getText(0, -1), t.caretOffset
    except NotImplementedError:
        return None, None


def describe(obj):
    line = "control %s %s %s" % (obj.getRoleName().replace(" ", "-"), quoted(obj.name), ",".join(states(obj)))
    text, caret = text_of(obj)
    if text is not None:
        line += " text=" + quoted(text)
        if obj.getRole() == pyatspi.ROLE_ENTRY:
            line += " caret=%d" % caret
    try:
        action = obj.queryAction()
        line += " actions=" + ",".join(action.getName(i) for i in range(action.nActions))
    except NotImplementedError:
        pass
    return line


def press(button):
    name = button.name
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "toggle"):
            if not action.doAction(i):
                say("stuck: the action of %s was refused" % quoted(name))
                sys.exit(1)
            say("pressed " + quoted(name))
            return
    say("stuck: %s has no press action" % quoted(button.name))
    sys.exit(1)


def frames(app, role):
    return [f for f in children(app) if f.getRole() == role]


def wait_for(what, find, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    say("stuck: waiting for " + what)
    sys.exit(1)


def main():
    start = time.monotonic()
    app = wait_for("the application", application, 30)

    def main_dialog():
        for f in frames(app, pyatspi.ROLE_DIALOG):
            if f.name == MAIN and "active" in states(f):
                return f
        return None

    dialog = wait_for("the main dialog", main_dialog, 30)
    say("frame %s %s %s" % (dialog.getRoleName(), quoted(dialog.name), ",".join(states(dialog))))
    for c in children(dialog):
        say(describe(c))

    def on_event(event):
        # The source may be gone by now (the progress dialog ends before
        # its last events are read): what it was is then unknown, the
        # event's own data still holds.
        role, name = "gone", ""
        try:
            role = event.source.getRoleName().replace(" ", "-")
            name = event.source.name
        except Exception:
            pass
        if event.type.startswith("window:"):
            # The window's title travels with the event itself.
            say("event %s title=%s" % (event.type, quoted(str(event.any_data))))
            return
        line = "event %s %s %s" % (event.type, role, quoted(name))
        if event.type.startswith("object:text-changed"):
            line += " text=" + quoted(str(event.any_data))
        elif event.type.startswith("object:text-caret-moved"):
            line += " at=%d" % event.detail1
        say(line)

    for kind in ("object:text-changed:insert", "object:text-caret-moved", "object:state-changed:focused", "object:state-changed:checked",
                 "window:activate", "window:deactivate", "object:children-changed"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    pump(0.5)

    # A target typed through the field's editable text, then its first
    # letter replaced by deleting it and inserting another.
    target, after = os.environ.get("ACCESS_TARGET"), os.environ.get("ACCESS_TARGET_AFTER")
    if target:
        entry = [c for c in children(dialog) if c.getRole() == pyatspi.ROLE_ENTRY][0]
        entry.queryEditableText().setTextContents(target)
        wait_for("the typed target", lambda: entry if text_of(entry)[0] == target else None, 10)
        if after:
            entry.queryEditableText().deleteText(0, 1)
            wait_for("the deletion", lambda: entry if text_of(entry)[0] == target[1:] else None, 10)
            entry.queryEditableText().insertText(0, after[0], 1)
            wait_for("the insertion", lambda: entry if text_of(entry)[0] == after else None, 10)
        text, caret = text_of(entry)
        say("target %s caret=%d" % (quoted(text), caret))
        pump(0.3)

    # ACCESS_UNCHECK=N: Options, the N-th check box toggled through its
    # action (its state read before and after), OK.
    uncheck = os.environ.get("ACCESS_UNCHECK")
    if uncheck:
        press([c for c in children(dialog) if c.name == "Options"][0])

        def options_dialog():
            for f in frames(app, pyatspi.ROLE_DIALOG):
                if f.name == MAIN + " Options" and "active" in states(f):
                    return f
            return None

        options = wait_for("the options dialog", options_dialog, 20)
        boxes = [c for c in children(options) if c.getRole() == pyatspi.ROLE_CHECK_BOX]
        for b in boxes:
            say(describe(b))
        box = boxes[int(uncheck) - 1]
        press(box)
        wait_for("the check box's new state", lambda: box if "checked" not in states(box) else None, 10)
        say("after " + describe(box))
        pump(0.3)
        press([c for c in children(options) if c.name == "OK"][0])
        wait_for("the main dialog again", main_dialog, 20)

    install = [c for c in children(dialog) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON and c.name == "Install"]
    if not install:
        say("stuck: no Install button")
        return 1
    for obj in (dialog, install[0]):
        e = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        say("extents %s %d %d %d %d" % (quoted(obj.name), e.x, e.y, e.width, e.height))
    if os.environ.get("ACCESS_MOUSE"):
        # As a reader routes the mouse: a click in the middle of the place
        # the bus gives for the button.
        e = install[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)
        say("clicked " + quoted(install[0].name))
    else:
        press(install[0])

    # Every box that comes is read and answered with its default button,
    # until the application leaves the bus.
    answered = set()
    while time.monotonic() - start < LIMIT:
        pump(0.05)
        app = application()
        if app is None:
            say("done")
            return 0
        for box in frames(app, pyatspi.ROLE_ALERT):
            try:
                key = (box.name, box.path) if hasattr(box, "path") else id(box)
                if "active" not in states(box) or key in answered:
                    continue
                texts = [c.name for c in children(box) if c.getRole() == pyatspi.ROLE_LABEL]
                buttons = [c for c in children(box) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
                say("box %s text=%s buttons=%s" % (quoted(box.name), quoted(" ".join(texts)),
                                                   quoted("|".join(b.name for b in buttons))))
                default = [b for b in buttons if "is-default" in states(b)] or buttons[:1]
                answered.add(key)
                press(default[0])
            except Exception as e:  # the box went while it was read
                say("note: %s" % e)
    say("stuck: the application did not end")
    return 1


if __name__ == "__main__":
    sys.exit(main())
