#!/usr/bin/python3
"""Scripted loopback FTP server for the faults a real server does not make on purpose.

Speaks just enough FTP for one upload in passive mode and breaks it the way --scenario says:
  normal               every command succeeds, the data is counted and stored nowhere
  no-greeting          accepts the connection and never says a word
  silent:VERB          never answers the command VERB (USER, PASS, CWD, TYPE, EPSV, STOR, ...)
  final:REPLY          answers the end of the data with REPLY instead of 226
  silent-final         never answers the end of the data
  stall                accepts the data connection and never reads from it
  reset:N              reads N bytes of data, then resets the data connection
  truncate:PATH:LEN    truncates the local file PATH to LEN bytes before it answers STOR
  no-connect-back      accepts EPRT/PORT and answers STOR with 150, but never connects
  slow-read:RATE       reads the data at RATE bytes per second through a small window
  no-rename            refuses RNFR as not implemented
  no-rename-over       refuses RNTO onto a name that exists until that name is deleted
  no-delete            refuses DELE
  dir-at-name          MLST calls every name a directory, and RNTO onto a known name is
                       refused with 550, as a directory under the name is
  locked               refuses RNFR and DELE with 550, as a login without those rights gets
  deny-dot             refuses STOR, RNFR and RNTO of names that begin with a dot (550)
  refuse-rename        refuses every RNTO with 550, as a server that denies the command does
  reset-reply:N        reads N bytes of data, answers 426 on the control connection at once,
                       then resets the data connection
  full-reply:N         reads N bytes of data, then answers a two-line 451 and stops reading
  mode:MODE            MLST gives every file the mode MODE instead of 0640
  long-line:N          answers PASS with one reply line of N bytes
  append:PATH          appends to the local file PATH once the first data has come in
Any scenario followed by "+no-mode" (as "no-rename-over+no-mode") has MLST name no file's mode,
as servers that give only the type and size of a file do.
Every command line goes to --log as received; the end of each data connection adds
"DATA <bytes>", and its first MiB goes to --data. RNFR, RNTO, DELE and MLST act on a set of names
that STOR fills; MLST gives every file the mode 0640, SITE is always answered 200. Prints "PORT <n>" once it listens and ends when its standard input closes.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

HOLD_SECONDS = 120
DATA_KEPT = 1 << 20


def end_with_stdin():
    sys.stdin.buffer.read()
    os._exit(0)


class Session:
    def __init__(self, conn, args, log):
        self.conn = conn
        self.address = args.address
        self.scenario = args.scenario
        self.log = log
        self.data_listener = None
        self.data_path = args.data
        self.names = args.names
        self.rename_from = None
        scenario, _, extra = self.scenario.partition("+")
        self.tells_mode = extra != "no-mode"
        name, _, self.argument = scenario.partition(":")
        self.name = name

    def reply(self, text):
        self.conn.sendall(text.encode("utf-8") + b"\r\n")

    def hold(self, sock=None):
        """Keeps the connection open without a word until the client gives up."""
        sock = sock or self.conn
        sock.settimeout(HOLD_SECONDS)
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass

    def write_log(self, line):
        self.log.write(line + b"\n")

    def run(self):
        try:
            if self.name == "no-greeting":
                self.hold()
                return
            self.reply("220 Fault server ready.")
            reader = self.conn.makefile("rb")
            for raw in reader:
                line = raw.rstrip(b"\r\n")
                self.write_log(line)
                verb = line.split(b" ", 1)[0].upper().decode("ascii", "replace")
                if self.name == "silent" and verb == self.argument:
                    self.hold()
                    return
                if not self.answer(verb, line):
                    return
        except OSError:
            pass
        finally:
            self.conn.close()

    @staticmethod
    def argument_of(line):
        return line.split(b" ", 1)[1] if b" " in line else b""

    def answer(self, verb, line):
        if verb == "USER":
            self.reply("331 Password required.")
        elif verb == "PASS":
            if self.name == "long-line":
                self.reply("230 " + "x" * int(self.argument))
            else:
                self.reply("230 Logged in.")
        elif verb == "PWD":
            self.reply('257 "/" is the current directory.')
        elif verb == "CWD":
            self.reply("250 Directory changed.")
        elif verb == "TYPE":
            self.reply("200 Type set.")
        elif verb in ("EPSV", "PASV"):
            self.open_data_listener()
            port = self.data_listener.getsockname()[1]
            if verb == "EPSV":
                self.reply("229 Entering extended passive mode (|||%d|)." % port)
            else:
                self.reply("227 Entering passive mode (127,0,0,1,%d,%d)." % (port >> 8, port & 255))
        elif verb in ("EPRT", "PORT"):
            if self.name != "no-connect-back":
                self.reply("502 Active mode not implemented.")
            else:
                self.reply("200 Command okay.")
        elif verb == "STOR":
            if self.name == "no-connect-back":
                self.names.add(self.argument_of(line))
                self.reply("150 Opening data connection.")
                self.hold()
                return False
            if self.name == "deny-dot" and self.is_dot_name(line):
                self.reply("550 Permission denied.")
                return True
            return self.store(self.argument_of(line))
        elif verb == "RNFR":
            if self.name == "deny-dot" and self.is_dot_name(line):
                self.reply("550 Permission denied.")
            elif self.name == "locked":
                self.reply("550 Not enough privileges.")
            elif self.name == "no-rename":
                self.reply("502 Command not implemented.")
            elif self.argument_of(line) in self.names:
                self.rename_from = self.argument_of(line)
                self.reply("350 Ready for destination name.")
            else:
                self.reply("550 No such file.")
        elif verb == "RNTO":
            target = self.argument_of(line)
            if self.rename_from is None:
                self.reply("503 Bad sequence of commands.")
            elif self.name == "refuse-rename":
                self.reply("550 Permission denied.")
            elif self.name == "dir-at-name" and target in self.names:
                self.reply("550 Is a directory.")
            elif self.name == "no-rename-over" and target in self.names:
                self.reply("553 Destination exists.")
            else:
                self.names.discard(self.rename_from)
                self.names.add(target)
                self.reply("250 Renamed.")
            self.rename_from = None
        elif verb == "MLST":
            if self.argument_of(line) in self.names:
                self.reply("250-Listing " + self.argument_of(line).decode("utf-8", "replace"))
                mode = self.argument if self.name == "mode" else "0640"
                kind = "dir" if self.name == "dir-at-name" else "file"
                mode_fact = "UNIX.mode=" + mode + ";" if self.tells_mode else ""
                self.reply(" type=" + kind + ";size=1;" + mode_fact + "UNIX.uid=1000; "
                           + self.argument_of(line).decode("utf-8", "replace"))
                self.reply("250 End")
            else:
                self.reply("550 No such file.")
        elif verb == "SITE":
            self.reply("200 SITE command successful.")
        elif verb == "DELE":
            if self.name in ("no-delete", "locked") or self.argument_of(line) not in self.names:
                self.reply("550 Cannot delete.")
            else:
                self.names.discard(self.argument_of(line))
                self.reply("250 Deleted.")
        elif verb == "QUIT":
            self.reply("221 Goodbye.")
            return False
        else:
            self.reply("502 Command not implemented.")
        return True

    def is_dot_name(self, line):
        return self.argument_of(line).rpartition(b"/")[2].startswith(b".")

    def open_data_listener(self):
        self.data_listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.name in ("stall", "reset", "slow-read", "append", "reset-reply", "full-reply"):
            # A small window makes the client's sends block soon instead of filling megabytes.
            self.data_listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.data_listener.bind((self.address, 0))
        self.data_listener.listen(1)
        self.data_listener.settimeout(30)

    def store(self, path):
        if self.name == "truncate":
            local, _, length = self.argument.rpartition(":")
            os.truncate(local, int(length))
        self.names.add(path)
        self.reply("150 Opening data connection.")
        data, _ = self.data_listener.accept()
        self.data_listener.close()
        if self.name == "stall":
            self.hold()
            data.close()
            return False
        received = 0
        limit = int(self.argument) if self.name in ("reset", "reset-reply", "full-reply") else None
        rate = int(self.argument) if self.name == "slow-read" else None
        if rate is not None:
            data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stored = open(self.data_path, "wb")
        buffer = bytearray(4096 if rate is not None else 1 << 20)
        view = memoryview(buffer)
        data.settimeout(60)
        while limit is None or received < limit:
            want = len(buffer) if limit is None else min(len(buffer), limit - received)
            count = data.recv_into(view[:want])
            if count == 0:
                break
            if received < DATA_KEPT:
                stored.write(view[:min(count, DATA_KEPT - received)])
            if self.name == "append" and received == 0:
                with open(self.argument, "ab") as local:
                    local.write(b"written during the copy")
            received += count
            if rate is not None:
                time.sleep(count / rate)
        stored.close()
        self.write_log(b"DATA %d" % received)
        if self.name == "full-reply":
            self.reply("451-Error during write to file: No space left on device")
            self.reply("451 0.001 seconds (measured here), 1.00 Mbytes per second")
            self.hold()
            data.close()
            return False
        if self.name == "reset-reply":
            self.reply("426 Connection closed; transfer aborted.")
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            self.hold()
            return False
        if self.name == "reset":
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            self.hold()
            return False
        data.close()
        if self.name == "silent-final":
            self.hold()
            return False
        if self.name == "final":
            self.reply(self.argument)
        else:
            self.reply("226 Transfer complete.")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--data", default=os.devnull)
    args = parser.parse_args()
    args.names = set()

    log = open(args.log, "ab", buffering=0)
    listener = socket.create_server((args.address, 0))
    print("PORT %d" % listener.getsockname()[1], flush=True)
    threading.Thread(target=end_with_stdin, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        session = Session(conn, args, log)
        threading.Thread(target=session.run, daemon=True).start()


if __name__ == "__main__":
    main()
