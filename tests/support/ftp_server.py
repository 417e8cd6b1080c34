#!/usr/bin/python3
"""Loopback FTP server for Ferno's tests and benchmarks.

pyftpdlib with one user, a writable tree and a read-only directory in it, and a log of every
command line as the server received it. Prints "PORT <n>" once it listens on a free port and
ends when its standard input closes, so that it never outlives the test that started it.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def end_with_stdin():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, help="local directory shown as /")
    parser.add_argument("--readonly", default="readonly", help="read-only directory under root")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", required=True, help="file that receives every command line")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--auth-failed-delay", type=float, default=3.0)
    parser.add_argument("--anonymous", default="", help="writable home of anonymous, under root")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    readonly = os.path.join(args.root, args.readonly)
    os.makedirs(readonly, exist_ok=True)
    authorizer.override_perm(args.user, readonly, perm="elr", recursive=True)
    if args.anonymous:
        anonymous = os.path.join(args.root, args.anonymous)
        os.makedirs(anonymous, exist_ok=True)
        authorizer.add_anonymous(anonymous, perm="elradfmw")

    command_log = open(args.log, "ab", buffering=0)

    class LoggingHandler(FTPHandler):
        # Written before the command runs, so the log is complete once the client has its reply.
        def pre_process_command(self, line, cmd, arg):
            command_log.write(line.encode("utf-8", "surrogateescape") + b"\n")
            super().pre_process_command(line, cmd, arg)

    LoggingHandler.authorizer = authorizer
    LoggingHandler.banner = "Ferno test server ready."
    LoggingHandler.auth_failed_timeout = args.auth_failed_delay

    server = FTPServer((args.address, 0), LoggingHandler)
    print("PORT %d" % server.address[1], flush=True)
    threading.Thread(target=end_with_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
