#!/usr/bin/env python3
"""Hears the main window as a blind user does: Orca runs on this display, keys go to the window
through the X server (xdotool), and what Orca says it spoke is read from its own debug output.
Orca writes each utterance there as it hands it to speech; without a sound device here,
speech-dispatcher (whose dummy module plays a sound too) cannot start, and Orca goes on without
it, saying the same.

Usage (on an X display with a window manager, in a D-Bus session of its own):
    screen_reader.py DRIVER

Orca writes its debug output through a pseudo-terminal: Python buffers a file it writes by the
block, but a terminal by the line, so each spoken text can be waited for as it comes. Under
CI=true a missing or failing Orca fails; elsewhere the test is skipped (exit 77) with the reason.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
CAPTION = "Quillet - Ferno"
TOGGLE = "監視開始(R)"
START_LINE = "1 個のファイル監視を開始します。"
ORCA_START_SECONDS = 90
HEAR_SECONDS = 30

# Each Tab of a whole cycle from the first button, and what the reader must say for the control
# it reaches: its label's name and, for the directory and the file list, what they show.
TAB_WALK = [
    ("file list", ["監視対象ファイル", "index.html"]),
    ("server name", ["サーバー名(S):"]),
    ("user name", ["ユーザー名(U):"]),
    ("password", ["パスワード(P):"]),
    ("PASV", ["PASV モード"]),
    ("binary", ["バイナリモード(I)"]),
    ("upload path", ["アップロードパス(T):"]),
    ("save", ["保存/呼出(V)"]),
    ("toggle", [TOGGLE, "not checked"]),
    ("directory", ["{site}"]),
    ("browse", ["参照(B)..."]),
]

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


class OrcaSpeech:
    """Orca's debug output, drained from a pseudo-terminal as it comes."""

    # The text between quotes, before the voice Orca names after it.
    LINE = re.compile(r"SPEECH OUTPUT: '(.*?)'\s*(?:\{|$)")

    def __init__(self, path):
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self.terminal = os.ttyname(self._slave)
        self._log = open(path, "w", encoding="utf-8")
        self._lock = threading.Condition()
        self._spoken = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            with self._lock:
                for raw in lines:
                    line = raw.decode("utf-8", "replace")
                    self._log.write(line + "\n")
                    match = self.LINE.search(line)
                    if match:
                        self._spoken.append(match.group(1).strip())
                self._log.flush()
                self._lock.notify_all()

    def mark(self):
        with self._lock:
            return len(self._spoken)

    def since(self, mark):
        with self._lock:
            return self._spoken[mark:]

    def wait_for(self, mark, texts, seconds=HEAR_SECONDS):
        """The utterances from mark on, once all texts are among them, or None after seconds."""
        deadline = time.monotonic() + seconds
        with self._lock:
            while True:
                # Orca 43 ends some utterances with a full stop, 48 does not.
                heard = " | ".join(text.rstrip(".") for text in self._spoken[mark:])
                if all(text in heard for text in texts):
                    return self._spoken[mark:]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(left)


def skip_or_fail(reason):
    if os.environ.get("CI") == "true":
        fail(reason)
        return 1
    print("SKIP: " + reason)
    return SKIP


def private_environment(work):
    """Orca's settings in a home of its own."""
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
        env[name] = os.path.join(work, sub)
        os.makedirs(env[name])
    # Qt's own switch stays unset: the program turns accessibility on because Orca runs.
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    return env


def orca_command():
    """How to start an Orca of the test's own, or None where that would end another one.

    Orca refuses to start while another of the same user runs, and with --replace kills every
    other: the user's own screen reader, or the one of a test run beside this one. As root,
    where it can, Orca gets a process namespace of its own, where it is the only one; otherwise
    it starts only where no other runs."""
    # Not in a chroot whose root is no mount point: its mounts cannot be made private there.
    alone = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() == 0 and shutil.which("unshare") \
            and subprocess.run(alone + ["true"], stderr=subprocess.DEVNULL).returncode == 0:
        return alone + ["orca"]
    others = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                            capture_output=True, text=True).stdout.split()
    return None if others else ["orca"]


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def press(speech, name, texts, what):
    """Presses a key and waits for the reader to say all texts after it."""
    mark = speech.mark()
    key(name)
    heard = speech.wait_for(mark, texts)
    if heard is None:
        fail("%s (%s): expected %r to be spoken, heard %r" % (what, name, texts,
                                                                speech.since(mark)))
    else:
        print("%s (%s): %r" % (what, name, heard))
    return heard


def focused_window_name():
    result = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"],
                            capture_output=True, text=True)
    return result.stdout.strip()


def check_window(speech, driver, env, site):
    mark = speech.mark()
    process = subprocess.Popen([driver, "102", site, "index.html"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, env=env)
    try:
        ready = process.stdout.readline().split()
        if not ready:
            fail("the driver did not start")
            return
        qt_version = ready[1].decode()
        heard = speech.wait_for(mark, [CAPTION, "参照(B)..."])
        if heard is None:
            fail("the window and its first button were not spoken: %r" % speech.since(mark))
            return
        print("Qt %s, window: %r" % (qt_version, heard))

        for what, texts in TAB_WALK:
            press(speech, "Tab", [text.format(site=site) for text in texts], what)

        # Alt+R from the first button: the focus moves to the toggle, which then turns on; off.
        mark = speech.mark()
        heard = press(speech, "alt+r", [TOGGLE, "checked", START_LINE], "watching on")
        if heard is not None:
            # Orca 43 says the new state alone after the focus; 48, when the state changed
            # before it read the focus, says it with the focus.
            checked = [text for text in heard if re.search(r"(?<!not )\bchecked\b", text)]
            if not checked:
                fail("the toggle's new state was not spoken: %r" % heard)
        if focused_window_name() != CAPTION:
            fail("the focus left the main window for %r" % focused_window_name())
        press(speech, "alt+r", ["not checked"], "watching off")
        # Each logged line once; Orca has by now spoken everything queued before the second key.
        lines = [text for text in speech.since(mark) if START_LINE in text]
        if len(lines) != 1:
            fail("the line %r was spoken %d times: %r" % (START_LINE, len(lines),
                                                           speech.since(mark)))

        # The profiles dialog's list and the name box of its new profile are named after their
        # windows.
        press(speech, "alt+v", ["FTPホスト dialog | FTPホスト"], "profiles")
        press(speech, "alt+n", ["ホスト名入力 dialog | ホスト名入力 text"], "new profile")
        press(speech, "Escape", ["FTPホスト"], "new profile closed")
        press(speech, "Escape", [CAPTION], "profiles closed")
    finally:
        process.stdin.close()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    driver = sys.argv[1]
    for tool in ("orca", "xdotool"):
        if shutil.which(tool) is None:
            return skip_or_fail("%s is not installed" % tool)
    work = tempfile.mkdtemp(prefix="ferno-orca-")
    env = private_environment(work)
    site = os.path.join(work, "site")
    os.mkdir(site)
    open(os.path.join(site, "index.html"), "w").close()
    command = orca_command()
    if command is None:
        return skip_or_fail("another Orca of this user runs (Orca starts only once a user, "
                            "and this test never ends the user's own)")
    speech = OrcaSpeech(os.path.join(work, "orca.debug"))
    with open(os.path.join(work, "orca.out"), "w") as out:
        orca = subprocess.Popen(command + ["--debug-file=" + speech.terminal],
                                stdout=out, stderr=subprocess.STDOUT, env=env)
    try:
        if speech.wait_for(0, ["Screen reader on"], ORCA_START_SECONDS) is None:
            return skip_or_fail("Orca did not start within %d s (exit %r); its output is in %s"
                                % (ORCA_START_SECONDS, orca.poll(), work))
        check_window(speech, driver, env, site)
    finally:
        orca.terminate()
        try:
            orca.wait(10)
        except subprocess.TimeoutExpired:
            orca.kill()
    if failures:
        print("%d failures; Orca's debug output is in %s" % (len(failures), work),
              file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
