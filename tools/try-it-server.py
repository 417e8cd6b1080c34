#!/usr/bin/python3
"""The FTP server of Ferno's try-it mode: pyftpdlib on a free loopback port.

One user may list the root directory and store files in it, nothing else. The password comes
from the environment variable FERNO_TRY_PASSWORD, never from the command line, where every
local user could read it. Prints "PORT <n>" once it listens and ends when its standard input
closes or on SIGTERM, so that it never outlives the script that started it.
"""
import argparse
import logging
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def end_with_stdin():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="local directory shown as /")
    parser.add_argument("--user", required=True)
    args = parser.parse_args()
    password = os.environ.pop("FERNO_TRY_PASSWORD", None)
    if not password:
        sys.exit("try-it-server: FERNO_TRY_PASSWORD is not set")

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    authorizer = DummyAuthorizer()
    # e: change directory, l: list, r: retrieve, w: store. No delete, rename or mkdir.
    authorizer.add_user(args.user, password, args.root, perm="elrw")

    class ReportingHandler(FTPHandler):
        def on_file_received(self, file):
            size = os.path.getsize(file)
            name = os.path.relpath(file, args.root)
            print("FTP server: received %s (%d bytes)" % (name, size), file=sys.stderr, flush=True)

    ReportingHandler.authorizer = authorizer
    ReportingHandler.banner = "Ferno try-it server ready."

    server = FTPServer(("127.0.0.1", 0), ReportingHandler)
    print("PORT %d" % server.address[1], flush=True)
    threading.Thread(target=end_with_stdin, daemon=True).start()
    try:
        server.serve_forever(handle_exit=False)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
