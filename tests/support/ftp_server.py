#!/usr/bin/python3
"""Loopback FTP server for Ferno's tests and benchmarks.

pyftpdlib with one user, a writable tree and a read-only directory in it, and a log of every
command line as the server received it. Prints "PORT <n>" once it listens on a free port and
ends when its standard input closes, so that it never outlives the test that started it.

With --tls explicit or --tls implicit it speaks FTPS as a strict hosting server does: TLS
required on the control and on the data connection, and every data connection must resume the
TLS session of its control connection (refused with 522 otherwise). The log then also gets
"TLS-CONTROL" when the control connection's handshake is done and "TLS-DATA reused" or
"TLS-DATA new" for each data connection. With --log-closes the end of each control
connection logs "CLOSED". A line "cert <certfile> <keyfile>" on standard input
makes new connections use that certificate and logs "CERT-SWITCHED".
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def serve_stdin(switch_certificate):
    for line in sys.stdin:
        words = line.split()
        if len(words) == 3 and words[0] == "cert" and switch_certificate is not None:
            switch_certificate(words[1], words[2])
    os._exit(0)


def tls_handler_class(base, args, log_line):
    """The FTPS handler: strict TLS on both connections, session reuse required."""
    from OpenSSL import SSL
    from OpenSSL._util import lib as ssl_lib
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class ReusingDTPHandler(TLS_DTPHandler):
        def readable(self):
            # libcurl 7.87 to 8.4 begin the data connection's handshake as soon as it is
            # connected, before STOR; pyftpdlib would take the early ClientHello for a hang-up.
            # vsftpd and ProFTPD wait for it, and so does this server.
            if not self.receive and not self._initialized:
                return self._ssl_accepting or self._ssl_want_read
            return super().readable()

        def handle_ssl_established(self):
            reused = ssl_lib.SSL_session_reused(self.socket._ssl) == 1
            log_line("TLS-DATA " + ("reused" if reused else "new"))
            if not reused:
                # As vsftpd's require_ssl_reuse: a data connection that does not resume the
                # control connection's session may come from someone else.
                self.cmd_channel.respond("522 SSL connection failed: session reuse required")
                self.close()

    class StrictTLSHandler(base, TLS_FTPHandler):
        tls_control_required = True
        tls_data_required = True
        dtp_handler = ReusingDTPHandler
        certfile = args.cert
        keyfile = args.key

        def ftp_PROT(self, line):
            if args.refuse_prot:
                self.respond("534 Data protection is not available.")
            else:
                super().ftp_PROT(line)

        def handle_ssl_established(self):
            log_line("TLS-CONTROL")
            if args.tls == "implicit":
                super().handle()

        def handle(self):
            if args.tls == "implicit":
                # pyftpdlib has no implicit mode: the greeting waits for the handshake.
                self.secure_connection(self.ssl_context)
            else:
                super().handle()

    def switch_certificate(certfile, keyfile):
        context = SSL.Context(SSL.TLS_METHOD)
        context.use_certificate_chain_file(certfile)
        context.use_privatekey_file(keyfile)
        context.set_options(TLS_FTPHandler.ssl_options)
        StrictTLSHandler.ssl_context = context
        log_line("CERT-SWITCHED")

    return StrictTLSHandler, switch_certificate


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
    parser.add_argument("--tls", choices=["explicit", "implicit"], help="FTPS of this kind")
    parser.add_argument("--cert", help="the server's certificate (PEM), with --tls")
    parser.add_argument("--key", help="its private key (PEM), with --tls")
    parser.add_argument("--refuse-prot", action="store_true",
                        help="with --tls: refuse PROT P, as a server without data protection")
    parser.add_argument("--log-closes", action="store_true",
                        help='log "CLOSED" when a control connection has ended')
    parser.add_argument("--read-limit", type=int, default=0,
                        help="bytes per second a data connection takes in; 0: no limit")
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
    log_lock = threading.Lock()

    def log_line(line):
        with log_lock:
            command_log.write(line.encode("utf-8", "surrogateescape") + b"\n")

    class LoggingHandler(FTPHandler):
        # Written before the command runs, so the log is complete once the client has its reply.
        def pre_process_command(self, line, cmd, arg):
            log_line(line)
            super().pre_process_command(line, cmd, arg)

        # After every command of the connection: a test that waits for it knows that nothing
        # more of that connection will come, which is what a check for a command never sent
        # needs.
        def on_disconnect(self):
            if args.log_closes:
                log_line("CLOSED")

    switch_certificate = None
    if args.tls:
        LoggingHandler, switch_certificate = tls_handler_class(LoggingHandler, args, log_line)
    if args.read_limit > 0:
        from pyftpdlib.handlers import ThrottledDTPHandler

        class SlowDTPHandler(ThrottledDTPHandler):
            read_limit = args.read_limit

        LoggingHandler.dtp_handler = SlowDTPHandler
    LoggingHandler.authorizer = authorizer
    LoggingHandler.banner = "Ferno test server ready."
    LoggingHandler.auth_failed_timeout = args.auth_failed_delay

    server = FTPServer((args.address, 0), LoggingHandler)
    print("PORT %d" % server.address[1], flush=True)
    threading.Thread(target=serve_stdin, args=(switch_certificate,), daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
