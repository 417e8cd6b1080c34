#!/usr/bin/env python3
"""Reads the program's windows as a screen reader does, through AT-SPI, and compares every
control's name, role and states with the window's dialog template.

Usage (on an X display, inside a D-Bus session of its own):
    accessibility_tree.py DRIVER TEMPLATE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import Gio, GLib

DIRECTORY = "/home/hanako/サイト/htdocs"
LOG_LINE = "ファイル \"index.html\" を監視します。"

# Template kind -> the AT-SPI role a screen reader must announce.
ROLES = {
    "label": pyatspi.ROLE_LABEL,
    "button": pyatspi.ROLE_PUSH_BUTTON,
    "defbutton": pyatspi.ROLE_PUSH_BUTTON,
    # Qt's AT-SPI bridge has no toggle-button role, and screen readers say no checked state for a
    # push button: a checkable push button is a check box there, as Qt makes it.
    "toggle": pyatspi.ROLE_CHECK_BOX,
    "checkbox": pyatspi.ROLE_CHECK_BOX,
    "edit": pyatspi.ROLE_TEXT,
    "listview": pyatspi.ROLE_LIST,
    "listbox": pyatspi.ROLE_LIST,
    "groupbox": pyatspi.ROLE_PANEL,
    "icon": pyatspi.ROLE_IMAGE,
}
# The toggle and the check boxes start as the main window sets its fields: passive and binary on.
CHECKED_AT_START = {1011, 1015}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def expected_name(template, control):
    if control["id"] == 1012:
        return DIRECTORY
    if control["kind"] == "icon":
        return None
    text = control["text"].replace("&", "").strip()
    if text:
        return text
    # A control without text of its own is named by the label before it.
    index = template["controls"].index(control)
    before = template["controls"][index - 1] if index > 0 else None
    if before and before["kind"] == "label" and control["kind"] != "label":
        return before["text"].replace("&", "").strip()
    # A list or an edit box with no label of its own is named after its window.
    if control["kind"] in ("edit", "listbox", "listview"):
        return template["caption"]
    return ""


def find_window(caption, deadline):
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for window in app:
                if window is not None and window.name == caption:
                    return window
        time.sleep(0.2)
    return None


def check_control(template, control, node):
    where = "template %d control %s (%s %r)" % (
        template["id"], control["id"], control["kind"], control["text"])
    role = ROLES[control["kind"]]
    if control["kind"] == "edit" and "password" in control["styles"]:
        role = pyatspi.ROLE_PASSWORD_TEXT
    if node.getRole() != role:
        fail("%s: role %s, expected %s" % (where, node.getRoleName(), pyatspi.Role(role)))
    name = expected_name(template, control)
    if name is not None and node.name != name:
        fail("%s: name %r, expected %r" % (where, node.name, name))
    states = node.getState()
    # The name dialog's OK is greyed out until a name is typed.
    enabled = not (template["id"] == 131 and control["id"] == 1)
    if states.contains(pyatspi.STATE_ENABLED) != enabled:
        fail("%s: enabled is %s" % (where, not enabled))
    if "tabstop" in control["styles"] and not states.contains(pyatspi.STATE_FOCUSABLE):
        fail("%s: a tab stop that is not focusable" % where)
    if control["kind"] in ("checkbox", "toggle"):
        checked = control["id"] in CHECKED_AT_START and template["id"] == 102
        if states.contains(pyatspi.STATE_CHECKED) != checked:
            fail("%s: checked is %s, expected %s" % (
                where, states.contains(pyatspi.STATE_CHECKED), checked))
    if control["kind"] == "toggle":
        names = [node.queryAction().getName(i) for i in range(node.queryAction().nActions)]
        if "Toggle" not in names and "Press" not in names:
            fail("%s: no press or toggle action: %s" % (where, names))
    if control["kind"] == "edit":
        editable = "readonly" not in control["styles"]
        if states.contains(pyatspi.STATE_EDITABLE) != editable:
            fail("%s: editable is %s" % (where, not editable))
    if template["id"] == 132:
        content = node.queryText().getText(0, -1)
        if not content.endswith(" " + LOG_LINE + "\n"):
            fail("%s: text %r, expected the logged line" % (where, content))
    if control["id"] == 1012:
        try:
            text = node.queryText()
            content = text.getText(0, text.characterCount)
        except NotImplementedError:
            content = None
        if content != DIRECTORY:
            fail("%s: text %r, expected the directory" % (where, content))


def check_notice(children):
    """The popup's last child tells screen readers each line, as a notification that appears and
    goes at once; it shows nothing. The other children are the template's."""
    notices = [child for child in children if child.getRole() == pyatspi.ROLE_NOTIFICATION]
    if len(notices) != 1 or children[-1] not in notices:
        fail("template 132: not one notification last: %r" % [
            (c.getRoleName(), c.name) for c in children])
        return children
    notice = notices[0]
    if not notice.name.endswith(" " + LOG_LINE):
        fail("template 132: the notification is named %r, not the line" % notice.name)
    if notice.getState().contains(pyatspi.STATE_SHOWING):
        fail("template 132: the notification stays on screen")
    return children[:-1]


def check_window(driver, template):
    args = [driver, str(template["id"])]
    if template["id"] == 102:
        args.append(DIRECTORY)
    elif template["id"] == 132:
        args.append(LOG_LINE)
    # Qt registers on the accessibility bus only when asked, or when a screen reader is running.
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        process.stdout.readline()
        window = find_window(template["caption"], time.time() + 20)
        if window is None:
            fail("template %d: no window %r on the accessibility bus" % (
                template["id"], template["caption"]))
            return
        if window.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME):
            fail("template %d: window role %s" % (template["id"], window.getRoleName()))
        children = [child for child in window]
        if template["id"] == 132:
            children = check_notice(children)
        if len(children) != len(template["controls"]):
            fail("template %d: %d children, %d controls: %s" % (
                template["id"], len(children), len(template["controls"]),
                [(c.getRoleName(), c.name) for c in children]))
            return
        for control, node in zip(template["controls"], children):
            check_control(template, control, node)
        print("template %d: %d controls read" % (template["id"], len(children)))
    finally:
        process.stdin.close()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="Notify">
  <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
  <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
 </method>
</interface></node>"""


def serve_notifications(bodies):
    """Owns the session bus's notification service and keeps the body of every notification."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def on_call(_conn, _sender, _path, _iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            bodies.append(params.unpack()[4])
            invocation.return_value(GLib.Variant("(u)", (len(bodies),)))

    node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)
    owned = []
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", 0,
                                   lambda *_: owned.append(True), None)
    deadline = time.time() + 10
    while not owned and time.time() < deadline:
        GLib.MainContext.default().iteration(False)
        time.sleep(0.01)


def check_events(driver):
    """The toggle pressed as a screen reader presses it: it is checked, and the logged lines do
    not also go to the desktop's notifications. What Orca says for the toggle and the lines is
    screen_reader.py's to hear; the popup's notification is read with template 132."""
    bodies = []
    serve_notifications(bodies)
    site = tempfile.mkdtemp()
    open(os.path.join(site, "index.html"), "w").close()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    process = subprocess.Popen([driver, "102", site, "index.html"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, env=env)
    try:
        process.stdout.readline()
        window = find_window("Quillet - Ferno", time.time() + 20)
        if window is None:
            fail("events: no main window on the accessibility bus")
            return
        toggle = [child for child in window if child.name == "監視開始(R)"][0]
        action = toggle.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Toggle"))
        deadline = time.time() + 15
        while not toggle.getState().contains(pyatspi.STATE_CHECKED) and time.time() < deadline:
            time.sleep(0.05)
        if not toggle.getState().contains(pyatspi.STATE_CHECKED):
            fail("events: the toggle is not checked after its toggle action")
            return
        # The first line is logged before the toggle's state is read back; a notification for
        # it would be on its way by now.
        while GLib.MainContext.default().iteration(False):
            pass
        # Told one way only: a screen reader reads the desktop's notifications as well.
        if bodies:
            fail("events: a window on screen also sent notifications: %r" % bodies)
            return
        print("events: the toggle is checked, and no desktop notification went out")
    finally:
        process.stdin.close()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    driver, template_dir = sys.argv[1], sys.argv[2]
    for number in (102, 100, 130, 131, 132):
        with open(os.path.join(template_dir, "%d.json" % number), encoding="utf-8") as f:
            check_window(driver, json.load(f))
    check_events(driver)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
