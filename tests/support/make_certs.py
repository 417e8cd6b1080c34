#!/usr/bin/python3
"""Certificates for Ferno's TLS tests and benchmark, made fresh in a directory of the caller.

Writes NAME.pem (certificate), NAME.key (its private key, EC P-256, made here and never kept
beyond the run), NAME.sha256 (the certificate's SHA-256 fingerprint, colon-separated hex) and
NAME.pin (the public key's "sha256//base64" pin) for each of:
  ca            a test certificate authority, the only one the tests trust
  server        signed by ca, for localhost, 127.0.0.1 and ::1
  wrong-host    signed by ca, for wrong.example only
  expired       signed by ca, for the loopback names, valid until yesterday
  self-signed   its own issuer, for the loopback names
  self-signed-2 the same with another key: the server's key changed
  untrusted     signed by a second authority nobody trusts
  odd-names     self-signed; its subject holds a line break, a right-to-left override and
                Japanese text, as a hostile server might send
The fingerprints and pins come from this library, not from the program under test.
"""
import base64
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

LOOPBACK_NAMES = [
    x509.DNSName("localhost"),
    x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
    x509.IPAddress(ipaddress.ip_address("::1")),
]


def name(common_name, organisation="Ferno Test"):
    return x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, organisation),
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
    ])


def write(directory, base, cert, key):
    with open(os.path.join(directory, base + ".key"), "wb") as out:
        os.fchmod(out.fileno(), 0o600)
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    with open(os.path.join(directory, base + ".pem"), "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
    digest = cert.fingerprint(hashes.SHA256())
    with open(os.path.join(directory, base + ".sha256"), "w") as out:
        out.write(":".join("%02X" % b for b in digest))
    spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    spki_hash = hashes.Hash(hashes.SHA256())
    spki_hash.update(spki)
    with open(os.path.join(directory, base + ".pin"), "w") as out:
        out.write("sha256//" + base64.b64encode(spki_hash.finalize()).decode("ascii"))


def make(subject, issuer, issuer_key, names, not_before, not_after, is_ca=False, key=None):
    key = key or ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer.subject if issuer is not None else subject)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True))
    if names:
        builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    if is_ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                          content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, encipher_only=False,
                          decipher_only=False), critical=True)
    cert = builder.sign(issuer_key if issuer_key is not None else key, hashes.SHA256())
    return cert, key


def main():
    directory = sys.argv[1]
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    day = datetime.timedelta(days=1)
    start, end = now - day, now + 30 * day

    ca, ca_key = make(name("Ferno Test CA"), None, None, None, start, end, is_ca=True)
    write(directory, "ca", ca, ca_key)
    other_ca, other_ca_key = make(name("Nobody's CA", "Elsewhere"), None, None, None, start, end,
                                  is_ca=True)

    for base, names, valid_from, valid_to in [
            ("server", LOOPBACK_NAMES, start, end),
            ("wrong-host", [x509.DNSName("wrong.example")], start, end),
            ("expired", LOOPBACK_NAMES, now - 30 * day, now - day)]:
        cert, key = make(name("Ferno Test Server"), ca, ca_key, names, valid_from, valid_to)
        write(directory, base, cert, key)

    for base in ("self-signed", "self-signed-2"):
        cert, key = make(name("Ferno Self-Signed"), None, None, LOOPBACK_NAMES, start, end)
        write(directory, base, cert, key)

    cert, key = make(name("Ferno Untrusted"), other_ca, other_ca_key, LOOPBACK_NAMES, start, end)
    write(directory, "untrusted", cert, key)

    odd = x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "テスト株式会社"),
        x509.NameAttribute(NameOID.COMMON_NAME, "line\nbreak\u202egnp.exe"),
    ])
    cert, key = make(odd, None, None, LOOPBACK_NAMES, start, end)
    write(directory, "odd-names", cert, key)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
