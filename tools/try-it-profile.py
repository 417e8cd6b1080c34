#!/usr/bin/python3
"""Writes the one host profile of Ferno's try-it mode into fresh settings and key files.

The files are the program's own: $CONFIG_HOME/Quillet/ferno.ini, section [FTPHosts], profile 0,
written as Qt's QSettings writes an INI file, and the password protected as the program
protects it (libsodium secretbox, through PyNaCl) under a new key in $DATA_HOME/Quillet/ferno/key.
Neither file may exist yet: this never writes over anyone's profiles or key. The password comes
from the environment variable FERNO_TRY_PASSWORD, never from the command line.
"""
import argparse
import base64
import os
import sys

import nacl.secret
import nacl.utils

MAKER_KEY = "Quillet"
PROGRAM_NAME = "ferno"
SECTION = "FTPHosts"
PROTECTED_PREFIX = "ferno-secretbox:v1:"
KEY_BYTES = nacl.secret.SecretBox.KEY_SIZE  # 32, as the program's key file


class Refusal(Exception):
    pass


def make_private_directories(path):
    """Every missing level gets mode 0700 whatever the umask; existing ones stay as they are."""
    path = os.path.abspath(path)
    missing = []
    while not os.path.isdir(path):
        missing.append(path)
        path = os.path.dirname(path)
    for level in reversed(missing):
        os.mkdir(level, 0o700)
        os.chmod(level, 0o700)


def write_new_private_file(path, data):
    """Mode 0600; refuses a name that is taken, a link included."""
    make_private_directories(os.path.dirname(path))
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o600)
    except FileExistsError:
        raise Refusal("%s exists already; it is left as it is" % path)
    try:
        os.fchmod(fd, 0o600)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)


def protect(key, password):
    # PyNaCl's secretbox output is libsodium's crypto_secretbox_easy layout behind the nonce:
    # nonce (24) || MAC (16) || ciphertext, which the program decodes from base64url unpadded.
    sealed = bytes(nacl.secret.SecretBox(key).encrypt(password))
    return (PROTECTED_PREFIX + base64.urlsafe_b64encode(sealed).decode("ascii").rstrip("=")).encode(
        "ascii")


def escape_ini_text(text, as_bytes):
    """One value as Qt's INI writer puts it after "key=".

    A text value is written in UTF-8; a byte value (as_bytes) shows every byte from 0x7f up as
    a hex escape. A hex escape takes every hex digit that follows it, so such a digit is
    escaped too. Quotes keep ";", ",", "=" and spaces at either end from being taken apart.
    """
    out = []
    quote = False
    hex_pending = False
    for ch in text:
        code = ord(ch)
        if ch in ";,=":
            quote = True
        if hex_pending and ch in "0123456789abcdefABCDEF":
            out.append("\\x%x" % code)
            continue
        hex_pending = False
        if ch in "\a\b\f\n\r\t\v":
            out.append("\\" + "abfnrtv"["\a\b\f\n\r\t\v".index(ch)])
        elif ch in "\"\\":
            out.append("\\" + ch)
        elif code <= 0x1F or (as_bytes and code >= 0x7F):
            out.append("\\x%x" % code)
            hex_pending = True
        else:
            out.append(ch)
    result = "".join(out).encode("utf-8")
    if quote or result.startswith(b" ") or result.endswith(b" "):
        result = b'"' + result + b'"'
    return result


def ini_value(value):
    """The program keeps a value that is not valid UTF-8 (or starts with a byte-order mark,
    which QString drops) as bytes, "@ByteArray(...)"; every other value as text."""
    if b"\0" in value:
        raise Refusal("a value holds a NUL byte")
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is None or text.startswith("\ufeff"):
        return escape_ini_text("@ByteArray(" + value.decode("latin-1") + ")", True)
    if text.startswith("@"):
        text = "@" + text
    return escape_ini_text(text, False)


def selected_files(names):
    """Each name followed by "|", then one more "|", as the main window keeps them."""
    joined = b""
    for name in names:
        if not name or b"|" in name or b"/" in name:
            raise Refusal("%r cannot be a watched file's name" % name)
        joined += name + b"|"
    return joined + b"|"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config-home", required=True, help="the program's XDG_CONFIG_HOME")
    parser.add_argument("--data-home", required=True, help="the program's XDG_DATA_HOME")
    parser.add_argument("--name", required=True)
    parser.add_argument("--server", required=True, help="host:port")
    parser.add_argument("--user", required=True)
    parser.add_argument("--upload-path", required=True)
    parser.add_argument("--local-path", required=True, help="the watched directory, ending in /")
    parser.add_argument("--file", action="append", default=[], help="a watched file's name")
    parser.add_argument("--passive", type=int, choices=(0, 1), default=1)
    parser.add_argument("--binary", type=int, choices=(0, 1), default=1)
    args = parser.parse_args()
    password = os.environb.get(b"FERNO_TRY_PASSWORD")
    if password is None:
        sys.exit("try-it-profile: FERNO_TRY_PASSWORD is not set")
    for home in (args.config_home, args.data_home):
        if not os.path.isabs(home):
            sys.exit("try-it-profile: %s is not an absolute path" % home)

    settings_path = os.path.join(args.config_home, MAKER_KEY, PROGRAM_NAME + ".ini")
    key_path = os.path.join(args.data_home, MAKER_KEY, PROGRAM_NAME, "key")
    try:
        for path in (settings_path, key_path):
            if os.path.lexists(path):
                raise Refusal("%s exists already; it is left as it is" % path)
        key = nacl.utils.random(KEY_BYTES)
        values = {
            "Name": os.fsencode(args.name),
            "ServerName": os.fsencode(args.server),
            "UserName": os.fsencode(args.user),
            "UserPassword": protect(key, password),
            "UploadPath": os.fsencode(args.upload_path),
            "LocalPath": os.fsencode(args.local_path),
            "SelectedFiles2": selected_files([os.fsencode(name) for name in args.file]),
            "IsPassive": str(args.passive).encode("ascii"),
            "IsBinary": str(args.binary).encode("ascii"),
        }
        lines = [b"[" + SECTION.encode("ascii") + b"]"]
        # Qt writes a section's keys in sorted order.
        for key_name in sorted("Host0_" + name for name in values):
            lines.append(key_name.encode("ascii") + b"=" + ini_value(values[key_name[6:]]))
        write_new_private_file(key_path, key)
        write_new_private_file(settings_path, b"\n".join(lines) + b"\n")
    except (Refusal, OSError) as error:
        sys.exit("try-it-profile: %s" % error)


if __name__ == "__main__":
    main()
